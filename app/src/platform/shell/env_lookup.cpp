/*
 * Looks the name up with getenv on a NUL-terminated copy, and copies the value; an unset variable
 * gives none.
 */
#include "shell/env_lookup.h"

#include <cstdlib>

namespace gk {

std::optional<std::string> process_env(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace gk
