// Where the per-user application data lives on this platform.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace gk {

// Reads one environment variable; none when it is unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// $XDG_DATA_HOME/<identifier> when XDG_DATA_HOME is an absolute path, otherwise
// $HOME/.local/share/<identifier>; "unknown path" when neither is usable.
Expected<std::filesystem::path> resolve_app_data_dir(std::string_view identifier, const EnvLookup& env);

// The same, reading the process environment. Any thread.
Expected<std::filesystem::path> resolve_app_data_dir(std::string_view identifier);

}  // namespace gk
