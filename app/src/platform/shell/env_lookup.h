// Reading environment variables through a function, so that decisions made
// from them can be tested with a table instead of the process environment.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace gk {

// Reads one environment variable; none when it is unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment. Any thread, as long as nothing changes the
// environment meanwhile.
std::optional<std::string> process_env(std::string_view name);

}  // namespace gk
