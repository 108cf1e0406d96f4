// The sound server's sources and its default source, kept current on one
// long-lived connection from the server's own change notifications, so that
// the list can be read at any moment without asking the server.
#pragma once

#include <pulse/mainloop-api.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "pulse_server_query.h"

namespace gk {

// Owns a thread of its own (a libpulse threaded main loop named "audio
// devices") that connects to the server, subscribes to changes of its
// sources and of its default source, and lists them again after each
// change. When the connection is lost (the server went away) the list is
// forgotten and the thread tries to connect again, first after 100 ms, then
// after pauses that double up to 5 s, until a server answers. A connection the
// server has not accepted within 2 s is given up and tried again the same
// way. A server that stops answering while connected leaves the last list in
// place, and so does a listing that fails (it is asked again a second
// later).
//
// Until the server has been listed once, a reader may wait for that first
// list (a server still starting, or one on a loaded machine, answers late).
// The wait ends with the first list; early, with no list, when a connection
// fails outright (refused: no server listens, or the server closed it); and
// at the reader's bound. A connection that is given up for not being
// accepted in time does not end it: the server is there but slow, and the
// next attempt (100 ms later at first) may still bring the list within the
// bound; so a reader that comes while such a retry is under way, or pending,
// waits for it like for the first attempt. Once a list has been known,
// reading never waits again, also while no server is connected.
class PulseSourceWatch {
 public:
  // Starts the thread and the first connection. Any thread.
  PulseSourceWatch();
  // Disconnects and ends the thread; never waits for the server. Not on the
  // watch's own thread.
  ~PulseSourceWatch();
  PulseSourceWatch(const PulseSourceWatch&) = delete;
  PulseSourceWatch& operator=(const PulseSourceWatch&) = delete;

  // Every source and the default, as the server last reported them; none
  // while no server is connected. Until a first list has been known, waits
  // for it as described above, at most `first_list_timeout`; never waits
  // after that. Any thread but the watch's own.
  std::optional<PulseSourceList> sources(std::chrono::milliseconds first_list_timeout) const;
  // Whether a first list has been known, so that sources() no longer waits.
  // Never waits. Any thread.
  bool listed_once() const;

 private:
  // ---- watch thread (loop lock held) ----
  void connect();
  // How a connection ended, as far as a reader waiting for the first list
  // is concerned.
  enum class Loss {
    failed,               // refused or closed: no list is coming
    not_accepted_in_time  // the server is slow: a retry may yet bring one
  };
  void lose_connection(Loss loss);
  void drop_context();
  void arm_timer(std::chrono::milliseconds after);
  void retry_later();
  void refresh();
  void finish_refresh();
  void publish(std::optional<PulseSourceList> list);
  void set_connection_failed(bool failed);

  static void on_context_state(pa_context* context, void* userdata);
  static void on_change(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index, void* userdata);
  static void on_timer(pa_mainloop_api* api, pa_time_event* event, const struct timeval* tv, void* userdata);

  pa_threaded_mainloop* loop_ = nullptr;
  pa_mainloop_api* api_ = nullptr;
  // Everything below, up to the mutex, belongs to the watch thread and is
  // touched elsewhere only under the loop lock.
  pa_context* context_ = nullptr;
  // While connecting: the deadline for the server to accept. While
  // disconnected: the next attempt. While connected: the next attempt to list
  // after a failed listing.
  pa_time_event* timer_ = nullptr;
  std::chrono::milliseconds retry_delay_;
  bool refreshing_ = false;      // a listing is under way
  bool refresh_again_ = false;   // something changed while it was
  PulseSourceList pending_;      // the listing under way
  bool sources_done_ = false;
  bool server_done_ = false;
  bool refresh_failed_ = false;

  // What readers see; published_changed_ is notified on every change.
  mutable std::mutex published_mutex_;
  mutable std::condition_variable published_changed_;
  std::optional<PulseSourceList> published_;  // published_mutex_
  bool listed_once_ = false;                  // published_mutex_: a list was known once
  // published_mutex_: the latest connection failed outright (see Loss), so a
  // reader waiting for the first list stops waiting. Cleared when the next
  // attempt starts.
  bool connection_failed_ = false;
};

}  // namespace gk
