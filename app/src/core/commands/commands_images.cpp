// Scaffolding: replaced by the real bodies.
#include "commands/commands.h"

namespace gk {
Status emit_emote_triggered(EventSink&, const Emote&) { return Status::failure("not built yet"); }
namespace commands {
CommandResult validate_image_path(AppHandle&, const std::string&) { return CommandResult::failure("validate_image_path: not built yet"); }
CommandResult read_image_as_data_url(const std::string&) { return CommandResult::failure("read_image_as_data_url: not built yet"); }
CommandResult save_processed_frame(AppHandle&, const std::string&) { return CommandResult::failure("save_processed_frame: not built yet"); }
CommandResult pick_image_file(AppHandle&) { return CommandResult::failure("pick_image_file: not built yet"); }
CommandResult append_idle_frame(AppHandle&, const AppState&, const std::string&) { return CommandResult::failure("append_idle_frame: not built yet"); }
CommandResult append_talking_frame(AppHandle&, const AppState&, const std::string&) { return CommandResult::failure("append_talking_frame: not built yet"); }
CommandResult replace_idle_frame(AppHandle&, const AppState&, std::uint64_t, const std::string&) { return CommandResult::failure("replace_idle_frame: not built yet"); }
CommandResult replace_talking_frame(AppHandle&, const AppState&, std::uint64_t, const std::string&) { return CommandResult::failure("replace_talking_frame: not built yet"); }
CommandResult remove_idle_frame(AppHandle&, const AppState&, std::uint64_t) { return CommandResult::failure("remove_idle_frame: not built yet"); }
CommandResult remove_talking_frame(AppHandle&, const AppState&, std::uint64_t) { return CommandResult::failure("remove_talking_frame: not built yet"); }
CommandResult add_emote(AppHandle&, const AppState&) { return CommandResult::failure("add_emote: not built yet"); }
CommandResult delete_emote(AppHandle&, const AppState&, const std::string&) { return CommandResult::failure("delete_emote: not built yet"); }
CommandResult rename_emote(AppHandle&, const AppState&, const std::string&, const std::string&) { return CommandResult::failure("rename_emote: not built yet"); }
CommandResult set_emote_duration(AppHandle&, const AppState&, const std::string&, std::uint32_t) { return CommandResult::failure("set_emote_duration: not built yet"); }
CommandResult set_emote_hotkey(AppHandle&, const AppState&, const std::string&, std::optional<std::uint8_t>) { return CommandResult::failure("set_emote_hotkey: not built yet"); }
CommandResult append_emote_frame(AppHandle&, const AppState&, const std::string&, const std::string&) { return CommandResult::failure("append_emote_frame: not built yet"); }
CommandResult replace_emote_frame(AppHandle&, const AppState&, const std::string&, std::uint64_t, const std::string&) { return CommandResult::failure("replace_emote_frame: not built yet"); }
CommandResult remove_emote_frame(AppHandle&, const AppState&, const std::string&, std::uint64_t) { return CommandResult::failure("remove_emote_frame: not built yet"); }
CommandResult trigger_emote(AppHandle&, const AppState&, const std::string&) { return CommandResult::failure("trigger_emote: not built yet"); }
}  // namespace commands
}  // namespace gk
