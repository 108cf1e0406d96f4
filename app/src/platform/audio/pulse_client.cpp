/*
 * Builds connections that name the program (its name, id and icon) to the sound server, and turns
 * libpulse error codes and timeouts into the texts the program reports.
 */
#include "pulse_client.h"

#include <pulse/error.h>
#include <pulse/proplist.h>

namespace gk {

pa_context* new_pulse_context(pa_mainloop_api* api) {
  pa_proplist* properties = pa_proplist_new();
  if (!properties) return nullptr;
  pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Glimmerkite");
  pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "com.glimmerkite.app");
  pa_proplist_sets(properties, PA_PROP_APPLICATION_ICON_NAME, "glimmerkite");
  // Null when libpulse cannot make the context; the property list is freed either way.
  pa_context* context = pa_context_new_with_proplist(api, nullptr, properties);
  pa_proplist_free(properties);
  return context;
}

std::string describe_pulse_error(int error) {
  const char* text = pa_strerror(error);
  // A null text falls back to the bare code, e.g. code 9999 gives "unknown error 9999".
  return text ? std::string(text) : "unknown error " + std::to_string(error);
}

std::string pulse_timeout_text(std::chrono::milliseconds timeout) {
  return "the sound server did not answer within " + std::to_string(timeout.count()) + " ms";
}

}  // namespace gk
