// Scaffolding: replaced by the real bodies.
#include "commands/commands.h"

namespace gk {
void emit_settings_updated(EventSink&, const SettingsManager&) {}
void emit_profiles_updated(EventSink&, const SettingsManager&) {}
namespace commands {
CommandResult set_frame_interval(AppHandle&, const AppState&, std::uint32_t) { return CommandResult::failure("set_frame_interval: not built yet"); }
CommandResult set_character_opacity(AppHandle&, const AppState&, float) { return CommandResult::failure("set_character_opacity: not built yet"); }
CommandResult set_shadow_enabled(AppHandle&, const AppState&, bool) { return CommandResult::failure("set_shadow_enabled: not built yet"); }
CommandResult set_physics_enabled(AppHandle&, const AppState&, bool) { return CommandResult::failure("set_physics_enabled: not built yet"); }
CommandResult set_physics_intensity(AppHandle&, const AppState&, float) { return CommandResult::failure("set_physics_intensity: not built yet"); }
CommandResult get_settings(const AppState&) { return CommandResult::failure("get_settings: not built yet"); }
CommandResult list_profiles(const AppState&) { return CommandResult::failure("list_profiles: not built yet"); }
CommandResult create_profile(AppHandle&, const AppState&, const std::string&) { return CommandResult::failure("create_profile: not built yet"); }
CommandResult switch_profile(AppHandle&, const AppState&, const std::string&) { return CommandResult::failure("switch_profile: not built yet"); }
CommandResult delete_profile(AppHandle&, const AppState&, const std::string&) { return CommandResult::failure("delete_profile: not built yet"); }
CommandResult undo_settings(AppHandle&, const AppState&) { return CommandResult::failure("undo_settings: not built yet"); }
CommandResult redo_settings(AppHandle&, const AppState&) { return CommandResult::failure("redo_settings: not built yet"); }
}  // namespace commands
}  // namespace gk
