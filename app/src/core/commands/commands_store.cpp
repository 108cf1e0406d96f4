// The settings broadcast and the commands for profiles, history and the look
// setters that need no window work. Main thread.
#include "commands/commands.h"
#include "store/settings_manager.h"

namespace gk {

// Reads current_settings at each call, so call it after the store change it reports.
void emit_settings_updated(EventSink& events, const SettingsManager& settings) {
  events.emit("settings-updated", serialize_settings(settings.current_settings()));
}

void emit_profiles_updated(EventSink& events, const SettingsManager& settings) {
  events.emit("profiles-updated", serialize_profile_list(settings.list_profiles()));
}

namespace commands {

// The value goes to the store unchanged, with no clamp here.
CommandResult set_frame_interval(AppHandle& app, const AppState& state, std::uint32_t value) {
  state.settings->set_frame_interval(value);
  emit_settings_updated(app, *state.settings);
  return CommandResult::null_value();
}

CommandResult set_character_opacity(AppHandle& app, const AppState& state, float value) {
  state.settings->set_character_opacity(value);
  emit_settings_updated(app, *state.settings);
  return CommandResult::null_value();
}

CommandResult set_shadow_enabled(AppHandle& app, const AppState& state, bool value) {
  state.settings->set_shadow_enabled(value);
  emit_settings_updated(app, *state.settings);
  return CommandResult::null_value();
}

CommandResult set_physics_enabled(AppHandle& app, const AppState& state, bool value) {
  state.settings->set_physics_enabled(value);
  emit_settings_updated(app, *state.settings);
  return CommandResult::null_value();
}

CommandResult set_physics_intensity(AppHandle& app, const AppState& state, float value) {
  state.settings->set_physics_intensity(value);
  emit_settings_updated(app, *state.settings);
  return CommandResult::null_value();
}

// Read-only: answers the JSON directly and broadcasts nothing.
CommandResult get_settings(const AppState& state) {
  return CommandResult::json(serialize_settings(state.settings->current_settings()));
}

CommandResult list_profiles(const AppState& state) {
  return CommandResult::json(serialize_profile_list(state.settings->list_profiles()));
}

CommandResult create_profile(AppHandle& app, const AppState& state, const std::string& name) {
  const std::string trimmed = trim_unicode_whitespace(name);
  // A name that is empty after trimming is ignored silently, with no broadcast.
  if (trimmed.empty()) return CommandResult::null_value();
  state.settings->create_profile(trimmed);
  // The active profile changes, so its audio values are applied before the broadcasts;
  // apply_audio_settings reopens the microphone each time.
  apply_audio_settings(state);
  emit_profiles_updated(app, *state.settings);
  emit_settings_updated(app, *state.settings);
  return CommandResult::null_value();
}

CommandResult switch_profile(AppHandle& app, const AppState& state, const std::string& name) {
  // Answers JSON false when the switch does not happen; audio and events are then left untouched.
  if (!state.settings->switch_profile(name)) return CommandResult::json("false");
  apply_audio_settings(state);
  emit_profiles_updated(app, *state.settings);
  emit_settings_updated(app, *state.settings);
  return CommandResult::json("true");
}

CommandResult delete_profile(AppHandle& app, const AppState& state, const std::string& name) {
  // The outcome of delete_profile is not checked: audio is reapplied and both broadcasts go out in
  // every case.
  state.settings->delete_profile(name);
  apply_audio_settings(state);
  emit_profiles_updated(app, *state.settings);
  emit_settings_updated(app, *state.settings);
  return CommandResult::null_value();
}

namespace {

// Shared by undo and redo. A failed step answers its error text and sends nothing. A successful
// step reapplies audio, then broadcasts settings before profiles, the reverse of the profile
// commands' order.
CommandResult after_history_step(AppHandle& app, const AppState& state, const Expected<Settings>& step) {
  if (!step) return CommandResult::failure(step.error());
  apply_audio_settings(state);
  emit_settings_updated(app, *state.settings);
  emit_profiles_updated(app, *state.settings);
  return CommandResult::null_value();
}

}  // namespace

CommandResult undo_settings(AppHandle& app, const AppState& state) {
  return after_history_step(app, state, state.settings->undo());
}

CommandResult redo_settings(AppHandle& app, const AppState& state) {
  return after_history_step(app, state, state.settings->redo());
}

}  // namespace commands
}  // namespace gk
