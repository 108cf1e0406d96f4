// The sound server's default input, which Qt Multimedia does not report
// reliably (it names the first listed input instead).
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace gk {

// The PulseAudio (or PipeWire-Pulse) server's default source name, the same
// text as QAudioDevice::id() of that input. None when no server answers
// within `timeout` or it has no default. Any thread; blocks at most `timeout`.
std::optional<std::string> pulse_default_source_name(
    std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

}  // namespace gk
