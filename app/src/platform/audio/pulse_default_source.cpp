/*
 * Asks the sound server once for its default source name on a private main loop that the calling
 * thread drives. The loop runs in rounds of at most 50 ms. Once the connection is ready it sends
 * one server-info request, and it stops when the reply marks the query done, the connection goes
 * bad, or the deadline passes. Any request still pending is then cancelled before the context and
 * loop are freed.
 */
#include "pulse_default_source.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>

namespace gk {
namespace {

// done ends the loop; name stays empty when the server names no default or names an empty one.
struct Query {
  bool done = false;
  std::optional<std::string> name;
};

void on_server_info(pa_context*, const pa_server_info* info, void* userdata) {
  auto* query = static_cast<Query*>(userdata);
  if (info && info->default_source_name && *info->default_source_name) query->name = info->default_source_name;
  query->done = true;
}

}  // namespace

std::optional<std::string> pulse_default_source_name(std::chrono::milliseconds timeout) {
  pa_mainloop* loop = pa_mainloop_new();
  if (!loop) return std::nullopt;
  pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Glimmerkite");
  Query query;
  if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    pa_operation* operation = nullptr;
    while (!query.done && std::chrono::steady_clock::now() < deadline) {
      const pa_context_state_t state = pa_context_get_state(context);
      if (!PA_CONTEXT_IS_GOOD(state)) break;
      if (state == PA_CONTEXT_READY && !operation) {
        operation = pa_context_get_server_info(context, on_server_info, &query);
        if (!operation) break;
      }
      // Wait at most 50 ms per round so that the deadline is kept.
      if (pa_mainloop_prepare(loop, 50'000) < 0 || pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0)
        break;
    }
    // Cancelled before returning, so no late reply can write into the Query on this stack frame.
    if (operation) {
      pa_operation_cancel(operation);
      pa_operation_unref(operation);
    }
    pa_context_disconnect(context);
  }
  if (context) pa_context_unref(context);
  pa_mainloop_free(loop);
  return query.name;
}

}  // namespace gk
