// Scaffolding: replaced by the real bodies.
#include "commands/commands.h"

namespace gk {
void apply_audio_settings(const AppState&) {}
namespace commands {
CommandResult list_microphones(AppHandle&) { return CommandResult::failure("list_microphones: not built yet"); }
CommandResult set_microphone(AppHandle&, const AppState&, const std::string&) { return CommandResult::failure("set_microphone: not built yet"); }
CommandResult set_sensitivity(AppHandle&, const AppState&, std::uint8_t) { return CommandResult::failure("set_sensitivity: not built yet"); }
CommandResult set_noise_gate(AppHandle&, const AppState&, std::uint8_t) { return CommandResult::failure("set_noise_gate: not built yet"); }
CommandResult set_hold_time(AppHandle&, const AppState&, std::uint32_t) { return CommandResult::failure("set_hold_time: not built yet"); }
CommandResult set_agc_enabled(AppHandle&, const AppState&, bool) { return CommandResult::failure("set_agc_enabled: not built yet"); }
}  // namespace commands
}  // namespace gk
