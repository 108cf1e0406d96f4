// Turning captured samples into a 0..100 level and the idle/talking decision:
// the two callbacks of an open microphone stream and the payloads they send.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "common/app_services.h"

namespace gk {

// The live audio values, each an atomic cell behind a shared handle. The
// audio commands store into them on the main thread at any moment; the data
// callback loads each once per buffer. No ordering among the cells.
struct AudioCells {
  std::shared_ptr<std::atomic<std::uint8_t>> sensitivity;   // talking threshold, 0..100 scale
  std::shared_ptr<std::atomic<std::uint8_t>> noise_gate;    // gate threshold, 0..100 scale
  std::shared_ptr<std::atomic<std::uint32_t>> hold_time_ms;  // minimum time spent talking
  std::shared_ptr<std::atomic<bool>> agc_enabled;           // automatic gain on or off

  // Fresh cells holding the given values unchanged (no clamp).
  static AudioCells make(std::uint8_t sensitivity, std::uint8_t noise_gate, std::uint32_t hold_time_ms,
                         bool agc_enabled);
};

// Where the audio side's failure lines go, one line each without the line
// break. The default (an empty function) writes to standard error. Called on
// the audio thread and on the capture thread.
using AudioLog = std::function<void(const std::string& line)>;
void write_audio_log(const AudioLog& log, const std::string& line);

enum class VoiceState { Idle, Talking };
enum class DeviceErrorReason { NoDevice, Disconnected };

// The data callback's state, one per stream, owned by the callback alone.
struct VadState {
  EventSink* events = nullptr;
  const MonotonicClock* monotonic = nullptr;
  const WallClock* wall = nullptr;
  std::int64_t last_state_change_ns = 0;  // monotonic
  std::int64_t last_level_emit_ns = 0;    // monotonic
  AudioCells cells;
  float agc_average = 65.0f;
  float smoothed_level = 0.0f;
  bool talking = false;

  // A fresh state for a stream being built now: both instants are now on
  // `monotonic`, the average 65, the smoothed level 0, idle. The sink and the
  // clocks must outlive the state.
  static VadState create(EventSink& events, const MonotonicClock& monotonic, const WallClock& wall,
                         AudioCells cells);
};

// The data callback: level, automatic gain, noise gate, smoothing, the
// talking decision with its hold time, and the level report at most once per
// 50 ms. Runs on the capture thread; takes no lock, touches no file, and
// allocates only for an event it sends.
void on_audio_samples(VadState& state, std::span<const float> samples);

// The error callback: one "Audio stream error: " line and "device-error"
// {"reason":"disconnected"}. Runs on the capture thread.
void on_audio_stream_error(EventSink& events, const AudioLog& log, const std::string& description);

// The level of one buffer on the 0..100 scale (RMS in decibels, 60 dB of
// range below full scale), before gain, gate and smoothing.
float buffer_level(std::span<const float> samples);

// Moves `agc_average` towards `level` (fast up, slow down) and returns the
// level scaled by the gain that normalises the average to 65, within 0..100.
float apply_automatic_gain(float level, float& agc_average);

// Whole milliseconds between two monotonic readings; a later `from` counts 0.
std::uint64_t elapsed_ms(std::int64_t from_ns, std::int64_t to_ns);
// Whole milliseconds since the Unix epoch; 0 before it.
std::uint64_t unix_time_ms(const WallClock& wall);

// Event payloads, compact JSON.
std::string serialize_volume_level_payload(float level);
std::string serialize_state_changed_payload(VoiceState state, std::uint64_t timestamp_ms);
std::string serialize_device_error_payload(DeviceErrorReason reason);

inline constexpr const char* kVolumeLevelEvent = "volume-level";
inline constexpr const char* kStateChangedEvent = "state-changed";
inline constexpr const char* kDeviceErrorEvent = "device-error";

}  // namespace gk
