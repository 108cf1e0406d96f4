// The native end of the page command channel.
#pragma once

#include <functional>
#include <string_view>

#include "commands/commands.h"
#include "common/app_services.h"

namespace gk {

// Receives exactly one answer per handled request. Called on the main thread,
// or on a background task's thread for pick_image_file, and for
// list_microphones until the sound system's devices are first known.
using Responder = std::function<void(const CommandResult&)>;

// Decodes and runs one page command. `args_json` is the command's argument
// object as JSON text. Returns false, without answering, when `name` is not
// one of the 49 commands; the caller then answers "Command {} not found".
// Main thread.
bool dispatch_command(AppHandle& app, std::string_view name, std::string_view args_json,
                      Responder respond);

// The framework's rejection for an unknown command.
std::string command_not_found_text(std::string_view name);

}  // namespace gk
