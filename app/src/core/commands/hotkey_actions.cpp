/*
 * Turns a global shortcut press into an action. The six window shortcuts nudge the character
 * window's size or position through the commands; an Alt+digit shortcut looks up the emote bound
 * to that digit and broadcasts it. Releases are ignored, and a press before the application state
 * is registered does nothing.
 */
#include "commands/hotkey_actions.h"

#include "commands/commands.h"
#include "store/settings_manager.h"

namespace gk {

void handle_global_shortcut(AppHandle& app, const ShortcutSet& shortcuts, const Shortcut& shortcut,
                            KeyState state) {
  if (state == KeyState::Released) return;

  struct WindowAction {
    const Shortcut* shortcut;
    std::optional<bool> grow;  // size nudge when set, position nudge otherwise
    double dx, dy;
  };
  // Grow and shrink pass true or false to the size nudge. Each move shifts by 10 along one axis,
  // negative for up and left.
  const WindowAction actions[] = {
      {&shortcuts.grow, true, 0, 0},          {&shortcuts.shrink, false, 0, 0},
      {&shortcuts.move_up, {}, 0, -10},       {&shortcuts.move_down, {}, 0, 10},
      {&shortcuts.move_left, {}, -10, 0},     {&shortcuts.move_right, {}, 10, 0},
  };
  for (const auto& action : actions) {
    if (!(*action.shortcut == shortcut)) continue;
    const auto app_state = app.state();
    // With no registered state the press is dropped, and the emote list is not searched either.
    if (!app_state) return;
    // Errors such as a missing character window go nowhere.
    if (action.grow) {
      (void)commands::nudge_character_size(*app_state, *action.grow);
    } else {
      (void)commands::nudge_character_position(*app_state, action.dx, action.dy);
    }
    return;
  }
  for (const auto& hotkey : shortcuts.emote_hotkeys) {
    if (hotkey.shortcut == shortcut) {
      trigger_emote_by_hotkey(app, hotkey.digit);
      return;
    }
  }
}

void trigger_emote_by_hotkey(AppHandle& app, std::uint8_t digit) {
  const auto app_state = app.state();
  // A state without a settings store is treated like no state at all.
  if (!app_state || !app_state->settings) return;
  const auto emote = find_emote_by_hotkey(app_state->settings->current_settings().emotes, digit);
  // A digit that no emote claims emits nothing.
  if (!emote) return;
  (void)emit_emote_triggered(app, *emote);
}

}  // namespace gk
