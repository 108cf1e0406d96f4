// The microphone commands and the hand-over of a profile's audio values to
// the engine. The bodies run on the main thread (list_microphones as a
// background task while it may wait) and never wait for the audio thread:
// messages are queued and their outcome reaches the pages only as events.
#include <algorithm>

#include "audio/audio_engine.h"
#include "commands/commands.h"
#include "store/settings_manager.h"

namespace gk {

void apply_audio_settings(const AppState& state) {
  const Settings s = state.settings->current_settings();
  AudioEngine& engine = *state.audio;
  // The microphone is reopened whether or not the device changed.
  send_audio_command(engine, AudioCommand::stop());
  send_audio_command(engine, AudioCommand::start(s.microphoneDeviceId));
  engine.sensitivity->store(std::min<std::uint8_t>(s.sensitivityThreshold, 100));
  engine.noise_gate->store(std::min<std::uint8_t>(s.noiseGateThreshold, 100));
  engine.hold_time_ms->store(s.mouthHoldTimeMs);
  engine.agc_enabled->store(s.agcEnabled);
}

namespace commands {

// Answered from what the backend keeps: it waits for the sound system only
// until the backend first knows its devices (a server that answers late at
// start), never after.
CommandResult list_microphones(AppHandle& app) {
  auto devices = app.audio_backend().known_input_devices();
  std::string out = "[";
  if (devices) {
    bool first = true;
    for (const auto& device : devices.value()) {
      if (!device) continue;
      const auto name = device->name();
      if (!name) continue;  // a device that cannot tell its name is left out
      if (!first) out.push_back(',');
      first = false;
      out += serialize_microphone_info(name.value(), name.value());
    }
  }
  out.push_back(']');
  return CommandResult::json(std::move(out));
}

CommandResult set_microphone(AppHandle& app, const AppState& state, const std::string& id) {
  state.settings->set_microphone(id);
  send_audio_command(*state.audio, AudioCommand::stop());
  send_audio_command(*state.audio, AudioCommand::start(id));
  emit_settings_updated(app, *state.settings);
  return CommandResult::null_value();
}

// The live cells take at most 100; the store keeps what the page sent.
CommandResult set_sensitivity(AppHandle& app, const AppState& state, std::uint8_t value) {
  state.audio->sensitivity->store(std::min<std::uint8_t>(value, 100));
  state.settings->set_sensitivity(value);
  emit_settings_updated(app, *state.settings);
  return CommandResult::null_value();
}

CommandResult set_noise_gate(AppHandle& app, const AppState& state, std::uint8_t value) {
  state.audio->noise_gate->store(std::min<std::uint8_t>(value, 100));
  state.settings->set_noise_gate(value);
  emit_settings_updated(app, *state.settings);
  return CommandResult::null_value();
}

CommandResult set_hold_time(AppHandle& app, const AppState& state, std::uint32_t value) {
  state.audio->hold_time_ms->store(value);
  state.settings->set_hold_time(value);
  emit_settings_updated(app, *state.settings);
  return CommandResult::null_value();
}

CommandResult set_agc_enabled(AppHandle& app, const AppState& state, bool value) {
  state.audio->agc_enabled->store(value);
  state.settings->set_agc_enabled(value);
  emit_settings_updated(app, *state.settings);
  return CommandResult::null_value();
}

}  // namespace commands
}  // namespace gk
