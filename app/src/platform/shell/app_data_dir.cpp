/*
 * Picks the per-user data folder from XDG_DATA_HOME or HOME, read through an environment lookup
 * that callers can replace.
 */
#include "shell/app_data_dir.h"

namespace gk {

Expected<std::filesystem::path> resolve_app_data_dir(std::string_view identifier, const EnvLookup& env) {
  namespace fs = std::filesystem;
  // A relative XDG_DATA_HOME is invalid and must be ignored.
  if (auto xdg = env("XDG_DATA_HOME"); xdg && !xdg->empty() && fs::path(*xdg).is_absolute()) {
    return fs::path(*xdg) / fs::path(identifier);
  }
  // Used only when XDG_DATA_HOME is unusable. For example, HOME=/home/u with identifier x gives
  // /home/u/.local/share/x.
  if (auto home = env("HOME"); home && !home->empty() && fs::path(*home).is_absolute()) {
    return fs::path(*home) / ".local" / "share" / fs::path(identifier);
  }
  return Expected<fs::path>::failure("unknown path");
}

Expected<std::filesystem::path> resolve_app_data_dir(std::string_view identifier) {
  // Same rules, reading the real process environment.
  return resolve_app_data_dir(identifier, process_env);
}

}  // namespace gk
