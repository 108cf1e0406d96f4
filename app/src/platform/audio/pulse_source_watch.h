// The sound server's sources and its default source, kept current on one
// long-lived connection from the server's own change notifications, so that
// the list can be read at any moment without asking the server.
#pragma once

#include <pulse/mainloop-api.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>

#include <chrono>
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
  // while no server is connected and until it has first answered. Never
  // waits for the server. Any thread.
  std::optional<PulseSourceList> sources() const;

 private:
  // ---- watch thread (loop lock held) ----
  void connect();
  void lose_connection();
  void drop_context();
  void arm_timer(std::chrono::milliseconds after);
  void retry_later();
  void refresh();
  void finish_refresh();
  void publish(std::optional<PulseSourceList> list);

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

  mutable std::mutex published_mutex_;
  std::optional<PulseSourceList> published_;  // published_mutex_
};

}  // namespace gk
