// The window commands: the character window's visibility, flags and nudges,
// the emote window's reposition mode, and the look setters the character page
// applies from the broadcast.
//
// A command that stores a flag runs its window operation first and stores the
// flag only when that succeeded, so an error answer never follows a change.
#include <string>

#include "commands/commands.h"
#include "windows/window_manager.h"

namespace gk {
namespace commands {
namespace {

constexpr const char* kCharacterNotFound = "Character window not found";

CommandResult from_status(const Status& status) {
  return status ? CommandResult::null_value() : CommandResult::failure(status.error());
}

WindowHandle* character_window(const AppState& state) {
  return state.windows->app().window(kCharacterWindowLabel);
}

}  // namespace

CommandResult launch_character(AppHandle& app, const AppState& state) {
  WindowHandle* window = app.window(kCharacterWindowLabel);
  if (!window) return CommandResult::failure(kCharacterNotFound);
  if (Status shown = window->show(); !shown) return CommandResult::failure(shown.error());
  if (Status focused = window->focus(); !focused) return CommandResult::failure(focused.error());
  // The character page re-applies its whole look from this broadcast.
  emit_settings_updated(app, *state.settings);
  return CommandResult::null_value();
}

CommandResult hide_character(const AppState& state) {
  WindowHandle* window = character_window(state);
  if (!window) return CommandResult::failure(kCharacterNotFound);
  return from_status(window->hide());
}

CommandResult set_always_on_top(const AppState& state, bool value) {
  WindowHandle* window = character_window(state);
  if (!window) return CommandResult::failure(kCharacterNotFound);
  if (Status done = window->set_always_on_top(value); !done) return CommandResult::failure(done.error());
  state.settings->set_always_on_top(value);
  return CommandResult::null_value();
}

CommandResult set_locked(AppHandle& app, const AppState& state, bool value) {
  WindowHandle* window = app.window(kCharacterWindowLabel);
  if (!window) return CommandResult::failure(kCharacterNotFound);
  if (Status done = window->set_resizable(!value); !done) return CommandResult::failure(done.error());
  state.settings->set_locked(value);
  // The character page drops or restores its drag region from this.
  emit_settings_updated(app, *state.settings);
  return CommandResult::null_value();
}

CommandResult set_click_through(const AppState& state, bool value) {
  WindowHandle* window = character_window(state);
  if (!window) return CommandResult::failure(kCharacterNotFound);
  if (Status done = window->set_ignore_cursor_events(value); !done) {
    return CommandResult::failure(done.error());
  }
  state.settings->set_click_through(value);
  return CommandResult::null_value();
}

CommandResult nudge_character_size(const AppState& state, bool grow) {
  WindowHandle* window = character_window(state);
  if (!window) return CommandResult::failure(kCharacterNotFound);
  const CharacterWindowState stored = state.settings->current_settings().characterWindow;
  const LogicalSize size = nudged_character_size(stored.width, stored.height, grow);
  // The resize handler stores the new size once the window reports it.
  return from_status(window->set_size(size.width, size.height));
}

CommandResult nudge_character_position(const AppState& state, double dx, double dy) {
  const CharacterWindowState stored = state.settings->current_settings().characterWindow;
  if (stored.locked) return CommandResult::null_value();
  WindowHandle* window = character_window(state);
  if (!window) return CommandResult::failure(kCharacterNotFound);
  // The move handler snaps and stores the new position.
  return from_status(window->set_position(stored.x + dx, stored.y + dy));
}

CommandResult set_emote_reposition_mode(AppHandle& app, const AppState& state, bool enabled) {
  if (Status done = state.windows->set_emote_window_click_through(!enabled); !done) {
    return CommandResult::failure(done.error());
  }
  app.emit("emote-reposition-mode", enabled ? R"({"enabled":true})" : R"({"enabled":false})");
  return CommandResult::null_value();
}

CommandResult finalize_emote_window(const AppState& state) {
  // A missing window or a failing operation is not the page's concern.
  (void)state.windows->set_emote_window_click_through(true);
  return CommandResult::null_value();
}

CommandResult set_flipped(AppHandle& app, const AppState& state, bool value) {
  state.settings->set_flipped(value);
  emit_settings_updated(app, *state.settings);
  return CommandResult::null_value();
}

CommandResult set_rotation(AppHandle& app, const AppState& state, float value) {
  // The store clamps the angle to -180..180.
  state.settings->set_rotation(value);
  emit_settings_updated(app, *state.settings);
  return CommandResult::null_value();
}

CommandResult set_outline_enabled(AppHandle& app, const AppState& state, bool value) {
  state.settings->set_outline_enabled(value);
  emit_settings_updated(app, *state.settings);
  return CommandResult::null_value();
}

}  // namespace commands
}  // namespace gk
