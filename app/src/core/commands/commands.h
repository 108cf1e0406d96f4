// The bodies of the 49 page commands, after their arguments are decoded, and
// the broadcasts they share. The dispatcher (dispatch.h) decodes arguments and
// calls these; every body runs on the main thread except pick_image_file,
// and list_microphones while it may wait, which run as background tasks.
//
// Bodies are grouped by the work they do, in this folder:
//   commands_store.cpp    settings broadcast, profiles, history, look setters
//   commands_audio.cpp    microphone and audio values
//   commands_images.cpp   images, frames, emotes
//   commands_windows.cpp  window commands
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "common/app_services.h"
#include "common/result.h"

namespace gk {

struct Emote;

// One answer to a page: a JSON value (compact text; "null" for none) or an
// error text with which the page's promise is rejected.
class CommandResult {
 public:
  static CommandResult null_value() { return CommandResult(true, "null"); }
  static CommandResult json(std::string compact_json) { return CommandResult(true, std::move(compact_json)); }
  static CommandResult failure(std::string text) { return CommandResult(false, std::move(text)); }
  bool ok() const { return ok_; }
  // The JSON answer when ok(), the error text otherwise.
  const std::string& json() const { return text_; }
  const std::string& error() const { return text_; }

 private:
  CommandResult(bool ok, std::string text) : ok_(ok), text_(std::move(text)) {}
  bool ok_;
  std::string text_;
};

// "settings-updated" with the active profile's settings, read afresh.
void emit_settings_updated(EventSink& events, const SettingsManager& settings);
// "profiles-updated" with SettingsManager::list_profiles.
void emit_profiles_updated(EventSink& events, const SettingsManager& settings);
// "emote-triggered" with the emote's frames and duration; fails with
// "This emote has no images yet." when it has no frames.
Status emit_emote_triggered(EventSink& events, const Emote& emote);
// Hands the active profile's audio values to the engine (stop, start, cells).
void apply_audio_settings(const AppState& state);

namespace commands {

// Images and frames.
CommandResult validate_image_path(AppHandle& app, const std::string& path);
CommandResult read_image_as_data_url(const std::string& path);
CommandResult save_processed_frame(AppHandle& app, const std::string& base64_png);
// Blocking: waits for the dialog. The dispatcher runs it through
// AppHandle::spawn_task, never on the main thread.
CommandResult pick_image_file(AppHandle& app);
CommandResult append_idle_frame(AppHandle& app, const AppState& state, const std::string& path);
CommandResult append_talking_frame(AppHandle& app, const AppState& state, const std::string& path);
CommandResult replace_idle_frame(AppHandle& app, const AppState& state, std::uint64_t index, const std::string& path);
CommandResult replace_talking_frame(AppHandle& app, const AppState& state, std::uint64_t index, const std::string& path);
CommandResult remove_idle_frame(AppHandle& app, const AppState& state, std::uint64_t index);
CommandResult remove_talking_frame(AppHandle& app, const AppState& state, std::uint64_t index);
CommandResult set_frame_interval(AppHandle& app, const AppState& state, std::uint32_t value);

// Audio.
// Waits for the sound system only until its devices are first known (at
// start): until then the dispatcher runs it through AppHandle::spawn_task,
// from then on on the main thread.
CommandResult list_microphones(AppHandle& app);
CommandResult set_microphone(AppHandle& app, const AppState& state, const std::string& id);
CommandResult set_sensitivity(AppHandle& app, const AppState& state, std::uint8_t value);
CommandResult set_noise_gate(AppHandle& app, const AppState& state, std::uint8_t value);
CommandResult set_hold_time(AppHandle& app, const AppState& state, std::uint32_t value);
CommandResult set_agc_enabled(AppHandle& app, const AppState& state, bool value);

// Windows.
CommandResult launch_character(AppHandle& app, const AppState& state);
CommandResult hide_character(const AppState& state);
CommandResult set_always_on_top(const AppState& state, bool value);
CommandResult set_locked(AppHandle& app, const AppState& state, bool value);
CommandResult set_click_through(const AppState& state, bool value);
CommandResult nudge_character_size(const AppState& state, bool grow);
CommandResult nudge_character_position(const AppState& state, double dx, double dy);
CommandResult set_emote_reposition_mode(AppHandle& app, const AppState& state, bool enabled);
CommandResult finalize_emote_window(const AppState& state);
CommandResult set_flipped(AppHandle& app, const AppState& state, bool value);
CommandResult set_rotation(AppHandle& app, const AppState& state, float value);
CommandResult set_outline_enabled(AppHandle& app, const AppState& state, bool value);

// Look setters without window work.
CommandResult set_character_opacity(AppHandle& app, const AppState& state, float value);
CommandResult set_shadow_enabled(AppHandle& app, const AppState& state, bool value);
CommandResult set_physics_enabled(AppHandle& app, const AppState& state, bool value);
CommandResult set_physics_intensity(AppHandle& app, const AppState& state, float value);

// Profiles and history.
CommandResult get_settings(const AppState& state);
CommandResult list_profiles(const AppState& state);
CommandResult create_profile(AppHandle& app, const AppState& state, const std::string& name);
CommandResult switch_profile(AppHandle& app, const AppState& state, const std::string& name);
CommandResult delete_profile(AppHandle& app, const AppState& state, const std::string& name);
CommandResult undo_settings(AppHandle& app, const AppState& state);
CommandResult redo_settings(AppHandle& app, const AppState& state);

// Emotes.
CommandResult add_emote(AppHandle& app, const AppState& state);
CommandResult delete_emote(AppHandle& app, const AppState& state, const std::string& id);
CommandResult rename_emote(AppHandle& app, const AppState& state, const std::string& id, const std::string& name);
CommandResult set_emote_duration(AppHandle& app, const AppState& state, const std::string& id, std::uint32_t duration_ms);
CommandResult set_emote_hotkey(AppHandle& app, const AppState& state, const std::string& id, std::optional<std::uint8_t> hotkey_digit);
CommandResult append_emote_frame(AppHandle& app, const AppState& state, const std::string& id, const std::string& path);
CommandResult replace_emote_frame(AppHandle& app, const AppState& state, const std::string& id, std::uint64_t index, const std::string& path);
CommandResult remove_emote_frame(AppHandle& app, const AppState& state, const std::string& id, std::uint64_t index);
CommandResult trigger_emote(AppHandle& app, const AppState& state, const std::string& id);

}  // namespace commands
}  // namespace gk
