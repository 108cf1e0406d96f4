// The program's built-in configuration: its identity and the three windows it
// opens at start-up. Fixed at build time; nothing here is read from disk.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gk {

struct AppIdentity {
  std::string product_name;
  std::string version;
  std::string identifier;   // also the name of the per-user data folder
  std::string description;
  std::string package_name;
};

struct WindowDefinition {
  std::string label;         // how the native side finds the window
  std::string page;          // page path relative to the root of the served pages
  std::string title;
  double width = 800.0;      // logical pixels, inner size
  double height = 600.0;
  bool transparent = false;
  bool decorations = true;
  bool visible = true;       // shown at start-up
  bool always_on_top = false;
  bool skip_taskbar = false; // kept out of the taskbar and the pager
  bool shadow = true;
};

struct AppConfig {
  AppIdentity identity;
  std::vector<WindowDefinition> windows;  // created in this order

  static AppConfig built_in();
  const WindowDefinition* find_window(std::string_view label) const;
};

}  // namespace gk
