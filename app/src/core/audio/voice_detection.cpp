#include "audio/voice_detection.h"

#include <cmath>
#include <cstdio>

#include "common/json_text.h"

// Every step below works in 32-bit floats, one operation at a time in the
// order written, so that the level is the same on every machine. Contracting
// a multiply and an add into one fused instruction would change results.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

namespace gk {
namespace {

// max/min that return the other operand when one is not a number.
float max_f32(float a, float b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return a < b ? b : a;
}
float min_f32(float a, float b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return b < a ? b : a;
}

constexpr float kRmsFloor = 0.000001f;  // -120 dB, far below the 0 of the scale

}  // namespace

AudioCells AudioCells::make(std::uint8_t sensitivity, std::uint8_t noise_gate, std::uint32_t hold_time_ms,
                            bool agc_enabled) {
  return AudioCells{std::make_shared<std::atomic<std::uint8_t>>(sensitivity),
                    std::make_shared<std::atomic<std::uint8_t>>(noise_gate),
                    std::make_shared<std::atomic<std::uint32_t>>(hold_time_ms),
                    std::make_shared<std::atomic<bool>>(agc_enabled)};
}

void write_audio_log(const AudioLog& log, const std::string& line) {
  if (log) {
    log(line);
    return;
  }
  // One write per line so that lines from different threads do not mix.
  std::string text = line;
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

VadState VadState::create(EventSink& events, const MonotonicClock& monotonic, const WallClock& wall,
                          AudioCells cells) {
  VadState state;
  state.events = &events;
  state.monotonic = &monotonic;
  state.wall = &wall;
  const std::int64_t now = monotonic.now_ns();
  state.last_state_change_ns = now;
  state.last_level_emit_ns = now;
  state.cells = std::move(cells);
  return state;
}

float buffer_level(std::span<const float> samples) {
  float sum = -0.0f;
  for (const float s : samples) {
    const float square = s * s;
    sum = sum + square;
  }
  const float count = samples.empty() ? 1.0f : static_cast<float>(samples.size());
  const float mean_square = sum / count;
  float rms = std::sqrt(mean_square);
  rms = max_f32(rms, kRmsFloor);  // also replaces a NaN
  const float db = 20.0f * std::log10(rms);
  float level = db + 60.0f;
  level = level / 60.0f;
  level = level * 100.0f;
  level = max_f32(level, 0.0f);
  return min_f32(level, 100.0f);
}

float apply_automatic_gain(float level, float& agc_average) {
  const float rate = level > agc_average ? 0.08f : 0.0008f;
  const float step = (level - agc_average) * rate;
  agc_average = step + agc_average;
  float gain = 65.0f / max_f32(agc_average, 5.0f);
  gain = max_f32(gain, 0.5f);
  gain = min_f32(gain, 4.0f);
  float scaled = level * gain;
  scaled = max_f32(scaled, 0.0f);
  return min_f32(scaled, 100.0f);
}

std::uint64_t elapsed_ms(std::int64_t from_ns, std::int64_t to_ns) {
  if (to_ns <= from_ns) return 0;
  // The difference of two int64 readings fits in uint64.
  const std::uint64_t diff = static_cast<std::uint64_t>(to_ns) - static_cast<std::uint64_t>(from_ns);
  return diff / 1'000'000u;
}

std::uint64_t unix_time_ms(const WallClock& wall) {
  const std::int64_t ns = wall.unix_time_ns();
  if (ns < 0) return 0;
  return static_cast<std::uint64_t>(ns) / 1'000'000u;
}

std::string serialize_volume_level_payload(float level) {
  std::string out = "{\"level\":";
  append_json_f32(out, level == 0.0f ? 0.0f : level);  // -0 is written as 0.0 too
  out.push_back('}');
  return out;
}

std::string serialize_state_changed_payload(VoiceState state, std::uint64_t timestamp_ms) {
  std::string out = "{\"state\":";
  out += state == VoiceState::Talking ? "\"talking\"" : "\"idle\"";
  out += ",\"timestampMs\":";
  out += std::to_string(timestamp_ms);
  out.push_back('}');
  return out;
}

std::string serialize_device_error_payload(DeviceErrorReason reason) {
  return reason == DeviceErrorReason::NoDevice ? "{\"reason\":\"no-device\"}" : "{\"reason\":\"disconnected\"}";
}

void on_audio_samples(VadState& state, std::span<const float> samples) {
  float level = buffer_level(samples);

  // Each cell is loaded once per buffer, in this order.
  const bool agc_on = state.cells.agc_enabled->load(std::memory_order_relaxed);
  if (agc_on) level = apply_automatic_gain(level, state.agc_average);

  const float gate = static_cast<float>(state.cells.noise_gate->load(std::memory_order_relaxed));
  if (level < gate) level = 0.0f;

  const float smoothing_rate = level > state.smoothed_level ? 0.5f : 0.2f;
  const float step = (level - state.smoothed_level) * smoothing_rate;
  state.smoothed_level = step + state.smoothed_level;

  const float threshold = static_cast<float>(state.cells.sensitivity->load(std::memory_order_relaxed));
  const std::uint32_t hold_ms = state.cells.hold_time_ms->load(std::memory_order_relaxed);
  const bool loud = state.smoothed_level >= threshold;

  bool change = false;
  if (loud && !state.talking) {
    change = true;
  } else if (!loud && state.talking) {
    // The hold time is the minimum time spent talking, counted from the
    // switch to talking, not from the last loud buffer.
    const std::int64_t now = state.monotonic->now_ns();
    change = elapsed_ms(state.last_state_change_ns, now) >= hold_ms;
  }
  if (change) {
    state.talking = loud;
    state.last_state_change_ns = state.monotonic->now_ns();
    const std::uint64_t timestamp = unix_time_ms(*state.wall);
    state.events->emit(kStateChangedEvent,
                       serialize_state_changed_payload(loud ? VoiceState::Talking : VoiceState::Idle, timestamp));
  }

  // The interval restarts at each report; late buffers are not made up for.
  const std::int64_t now = state.monotonic->now_ns();
  if (elapsed_ms(state.last_level_emit_ns, now) > 49) {
    state.last_level_emit_ns = now;
    state.events->emit(kVolumeLevelEvent, serialize_volume_level_payload(state.smoothed_level));
  }
}

void on_audio_stream_error(EventSink& events, const AudioLog& log, const std::string& description) {
  write_audio_log(log, "Audio stream error: " + description);
  events.emit(kDeviceErrorEvent, serialize_device_error_payload(DeviceErrorReason::Disconnected));
}

}  // namespace gk
