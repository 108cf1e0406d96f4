// Scaffolding: replaced by the real dispatcher.
#include "commands/dispatch.h"

namespace gk {
bool dispatch_command(AppHandle&, std::string_view, std::string_view, Responder) { return false; }
std::string command_not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }
}  // namespace gk
