// One-off questions to the sound server (PulseAudio, or PipeWire's pulse
// server): its sources and its default source. Each question opens its own
// short connection on a private main loop run by the calling thread, so any
// thread may ask and no question outlives its call.
#pragma once

#include <pulse/channelmap.h>
#include <pulse/introspect.h>
#include <pulse/sample.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "pulse_client.h"

namespace gk {

// One source as the server describes it.
struct PulseSourceInfo {
  std::string name;         // the server's unique name, used to connect to it
  std::string description;  // the name shown to people
  pa_sample_spec sample_spec{};
  pa_channel_map channel_map{};
  bool is_monitor = false;  // the monitor of a sink (what is being played), not an input
};

// The server's description of a source in the form above.
PulseSourceInfo to_pulse_source_info(const pa_source_info& info);

struct PulseSourceList {
  std::vector<PulseSourceInfo> sources;  // in the server's order
  std::string default_source_name;       // empty when the server names none
};

// Every source and the server's default, or a failure (no server, or no
// answer within `timeout`) with a description. Blocks at most `timeout`.
Expected<PulseSourceList> query_pulse_sources(std::chrono::milliseconds timeout = kPulseAnswerTimeout);

// One source by its server name; none when the server has no such source.
// A failure when the server cannot be asked. Blocks at most `timeout`.
Expected<std::optional<PulseSourceInfo>> query_pulse_source(const std::string& name,
                                                            std::chrono::milliseconds timeout = kPulseAnswerTimeout);

}  // namespace gk
