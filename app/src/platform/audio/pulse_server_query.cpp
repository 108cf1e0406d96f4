/*
 * Answers one-off questions about the server's sources over a short connection on a main loop that
 * the calling thread drives. A Session owns the loop, the context and every request still pending.
 * It fixes one deadline when it is built, and that deadline covers the connect and every later
 * wait. Each query connects, sends its requests through track(), then wait()s until its reply
 * flags hold. Destroying the Session cancels what is still pending and disconnects, so no callback
 * outlives the call.
 */
#include "pulse_server_query.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>

#include <functional>

namespace gk {
namespace {

using Clock = std::chrono::steady_clock;

// One short connection on a main loop that the calling thread drives.
class Session {
 public:
  // The deadline is fixed here, so connect() and later waits share one budget: with 2000 ms, a
  // connect that takes 1500 ms leaves 500 ms for the answers.
  explicit Session(std::chrono::milliseconds timeout) : timeout_(timeout), deadline_(Clock::now() + timeout) {
    loop_ = pa_mainloop_new();
    if (loop_) context_ = new_pulse_context(pa_mainloop_get_api(loop_));
  }
  ~Session() {
    // Cancelling first keeps reply callbacks from writing into the caller's reply struct after the
    // query has returned.
    for (pa_operation* operation : operations_) {
      pa_operation_cancel(operation);
      pa_operation_unref(operation);
    }
    if (context_) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_) pa_mainloop_free(loop_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  pa_context* context() const { return context_; }
  const std::string& error() const { return error_; }

  // Connects and waits until the server has accepted the connection.
  bool connect() {
    // The constructor may have left either pointer null; that is reported here as a failure rather
    // than in the constructor.
    if (!loop_ || !context_) return fail("the sound server's client library could not start");
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return fail("cannot reach the sound server: " + describe_pulse_error(pa_context_errno(context_)));
    return wait([&] { return pa_context_get_state(context_) == PA_CONTEXT_READY; });
  }

  // Keeps an operation to cancel should the session end before it completes.
  bool track(pa_operation* operation) {
    // A null operation means the request was not sent, and the context's error code gives the
    // cause.
    if (!operation) return fail("the sound server refused the question: " +
                                describe_pulse_error(pa_context_errno(context_)));
    operations_.push_back(operation);
    return true;
  }

  // Runs the loop until `done` holds; false (with error()) when the
  // connection fails or the deadline passes first.
  bool wait(const std::function<bool()>& done) {
    while (!done()) {
      // Checked before the deadline, so a refused or dropped connection reports its own cause
      // rather than a timeout.
      if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)))
        return fail("cannot reach the sound server: " + describe_pulse_error(pa_context_errno(context_)));
      const auto now = Clock::now();
      if (now >= deadline_) return fail(pulse_timeout_text(timeout_));
      // The cast truncates, so one microsecond is added to make the poll end at or after the
      // deadline: 1234.4 µs left becomes 1235.
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline_ - now).count() + 1;
      if (pa_mainloop_prepare(loop_, static_cast<int>(left)) < 0 || pa_mainloop_poll(loop_) < 0 ||
          pa_mainloop_dispatch(loop_) < 0)
        return fail("the sound server's client library stopped");
    }
    return true;
  }

 private:
  // Stores the reason and returns false, so each check reads as return fail(...).
  bool fail(std::string text) {
    error_ = std::move(text);
    return false;
  }

  std::chrono::milliseconds timeout_;
  Clock::time_point deadline_;
  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  std::vector<pa_operation*> operations_;
  std::string error_;
};

// Both requests answer into one reply; the wait ends only when the listing has ended and the
// server info has arrived.
struct ListReply {
  PulseSourceList list;
  bool sources_done = false;
  bool server_done = false;
  bool failed = false;
};

}  // namespace

PulseSourceInfo to_pulse_source_info(const pa_source_info& info) {
  PulseSourceInfo out;
  out.name = info.name ? info.name : "";
  out.description = info.description ? info.description : "";
  out.sample_spec = info.sample_spec;
  out.channel_map = info.channel_map;
  // Only a monitor source has monitor_of_sink set to a sink index; a real input has
  // PA_INVALID_INDEX.
  out.is_monitor = info.monitor_of_sink != PA_INVALID_INDEX;
  return out;
}

Expected<PulseSourceList> query_pulse_sources(std::chrono::milliseconds timeout) {
  Session session(timeout);
  if (!session.connect()) return Expected<PulseSourceList>::failure(session.error());
  ListReply reply;
  const bool asked =
      session.track(pa_context_get_source_info_list(
          session.context(),
          [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
            auto* r = static_cast<ListReply*>(userdata);
            // A negative eol ends the listing with an error, and a positive one ends it normally;
            // both stop the wait.
            if (eol < 0) r->failed = true;
            if (eol != 0) {
              r->sources_done = true;
              return;
            }
            if (info) r->list.sources.push_back(to_pulse_source_info(*info));
          },
          &reply)) &&
      session.track(pa_context_get_server_info(
          session.context(),
          [](pa_context*, const pa_server_info* info, void* userdata) {
            auto* r = static_cast<ListReply*>(userdata);
            // A server that names no default leaves the name empty.
            if (info && info->default_source_name) r->list.default_source_name = info->default_source_name;
            r->server_done = true;
          },
          &reply));
  // The && short-circuits, so when the listing request fails the server request is never sent.
  if (!asked || !session.wait([&] { return reply.sources_done && reply.server_done; }))
    return Expected<PulseSourceList>::failure(session.error());
  // A listing that ended in error drops the partial list rather than returning it.
  if (reply.failed) return Expected<PulseSourceList>::failure("the sound server could not list its sources");
  return std::move(reply.list);
}

Expected<std::optional<PulseSourceInfo>> query_pulse_source(const std::string& name,
                                                            std::chrono::milliseconds timeout) {
  using Result = Expected<std::optional<PulseSourceInfo>>;
  Session session(timeout);
  if (!session.connect()) return Result::failure(session.error());
  struct Reply {
    std::optional<PulseSourceInfo> source;
    bool done = false;
  } reply;
  // A name the server does not know ends the listing with an error, which
  // here means only that there is no such source.
  const bool asked = session.track(pa_context_get_source_info_by_name(
      session.context(), name.c_str(),
      [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
        auto* r = static_cast<Reply*>(userdata);
        if (eol != 0) {
          r->done = true;
          return;
        }
        if (info) r->source = to_pulse_source_info(*info);
      },
      &reply));
  if (!asked || !session.wait([&] { return reply.done; })) return Result::failure(session.error());
  // Empty when the server ended the listing without sending an entry.
  return std::move(reply.source);
}

}  // namespace gk
