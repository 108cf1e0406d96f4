// The audio engine: live audio values shared with the capture callback, and
// the queue of commands to the audio thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/app_services.h"

namespace gk {

// A message to the audio thread.
struct AudioCommand {
  enum class Kind { Start, Stop };
  Kind kind = Kind::Stop;
  // Start only: the device's display name; none means the default input device.
  std::optional<std::string> device_id;

  static AudioCommand start(std::optional<std::string> device) { return {Kind::Start, std::move(device)}; }
  static AudioCommand stop() { return {Kind::Stop, std::nullopt}; }
};

class AudioEngine;

// Starts the detached audio thread with the given live values (stored values,
// unclamped) and returns the engine. Main thread.
std::shared_ptr<AudioEngine> start_audio_engine(AppHandle& app, std::uint8_t sensitivity,
                                                std::uint8_t noise_gate, std::uint32_t hold_time_ms,
                                                bool agc_enabled);

// Queues a command for the audio thread. Never blocks; a closed queue is
// ignored. Any thread.
void send_audio_command(AudioEngine& engine, AudioCommand command);

}  // namespace gk
