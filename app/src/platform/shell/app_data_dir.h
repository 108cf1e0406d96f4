// Where the per-user application data lives on this platform.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"
#include "shell/env_lookup.h"

namespace gk {

// $XDG_DATA_HOME/<identifier> when XDG_DATA_HOME is an absolute path, otherwise
// $HOME/.local/share/<identifier>; "unknown path" when neither is usable.
Expected<std::filesystem::path> resolve_app_data_dir(std::string_view identifier, const EnvLookup& env);

// The same, reading the process environment. Any thread.
Expected<std::filesystem::path> resolve_app_data_dir(std::string_view identifier);

}  // namespace gk
