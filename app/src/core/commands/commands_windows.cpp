// Scaffolding: replaced by the real bodies.
#include "commands/commands.h"

namespace gk {
namespace commands {
CommandResult launch_character(AppHandle&, const AppState&) { return CommandResult::failure("launch_character: not built yet"); }
CommandResult hide_character(const AppState&) { return CommandResult::failure("hide_character: not built yet"); }
CommandResult set_always_on_top(const AppState&, bool) { return CommandResult::failure("set_always_on_top: not built yet"); }
CommandResult set_locked(AppHandle&, const AppState&, bool) { return CommandResult::failure("set_locked: not built yet"); }
CommandResult set_click_through(const AppState&, bool) { return CommandResult::failure("set_click_through: not built yet"); }
CommandResult nudge_character_size(const AppState&, bool) { return CommandResult::failure("nudge_character_size: not built yet"); }
CommandResult nudge_character_position(const AppState&, double, double) { return CommandResult::failure("nudge_character_position: not built yet"); }
CommandResult set_emote_reposition_mode(AppHandle&, const AppState&, bool) { return CommandResult::failure("set_emote_reposition_mode: not built yet"); }
CommandResult finalize_emote_window(const AppState&) { return CommandResult::failure("finalize_emote_window: not built yet"); }
CommandResult set_flipped(AppHandle&, const AppState&, bool) { return CommandResult::failure("set_flipped: not built yet"); }
CommandResult set_rotation(AppHandle&, const AppState&, float) { return CommandResult::failure("set_rotation: not built yet"); }
CommandResult set_outline_enabled(AppHandle&, const AppState&, bool) { return CommandResult::failure("set_outline_enabled: not built yet"); }
}  // namespace commands
}  // namespace gk
