// Who the program is and the three windows it opens at start-up, as plain
// constant data. The shell builds its window configuration from these; the
// packaging (cmake/install.cmake) names the same identity.
#pragma once

#include <array>
#include <string_view>

namespace gk::identity {

inline constexpr std::string_view kProductName = "Glimmerkite";
inline constexpr std::string_view kVersion = "0.1.0";
// Also the name of the per-user data folder that holds config.json and frames.
inline constexpr std::string_view kIdentifier = "com.glimmerkite.app";
inline constexpr std::string_view kDescription = "Glimmerkite \u2014 a lightweight PNGTuber desktop app";
inline constexpr std::string_view kPackageName = "glimmerkite";

// One window created at start-up. The options not listed are the same for
// all three: resizable, maximizable, minimizable and closable; focused when
// created; file drops delivered to the page as events; keyboard zoom off; no
// start position of its own (the window system places it); no minimum or
// maximum size.
struct WindowDefinition {
  std::string_view label;  // how the native side finds the window
  std::string_view page;   // relative to the root of the served pages
  std::string_view title;
  double width;            // logical pixels, inner size
  double height;
  bool transparent;
  bool decorations;
  bool visible;            // shown at start-up
  bool always_on_top;
  bool in_taskbar;
  bool shadow;
};

// In creation order.
inline constexpr std::array<WindowDefinition, 3> kWindows = {{
    {"control", "index.html", "Glimmerkite", 420.0, 640.0,
     /*transparent=*/false, /*decorations=*/true, /*visible=*/true,
     /*always_on_top=*/false, /*in_taskbar=*/true, /*shadow=*/true},
    {"character", "character-window/index.html", "Glimmerkite Character", 400.0, 400.0,
     /*transparent=*/true, /*decorations=*/false, /*visible=*/false,
     /*always_on_top=*/true, /*in_taskbar=*/false, /*shadow=*/false},
    {"emote", "emote-window/index.html", "Glimmerkite Emote", 500.0, 500.0,
     /*transparent=*/true, /*decorations=*/false, /*visible=*/true,
     /*always_on_top=*/true, /*in_taskbar=*/false, /*shadow=*/false},
}};

// The window declared under `label`, or nullptr.
constexpr const WindowDefinition* find_window(std::string_view label) {
  for (const auto& window : kWindows) {
    if (window.label == label) return &window;
  }
  return nullptr;
}

// The seven page files, each served under its path from the front-end folder.
inline constexpr std::array<std::string_view, 7> kServedPages = {
    "/index.html",
    "/main.js",
    "/styles.css",
    "/character-window/index.html",
    "/character-window/render.js",
    "/emote-window/index.html",
    "/emote-window/render.js",
};

// The application icon files in app/, in packaging order, and the 16 x 16
// image every window uses as its icon.
inline constexpr std::array<std::string_view, 5> kIconFiles = {
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico",
};
inline constexpr std::string_view kWindowIconFile = "icons/16x16.png";

static_assert(find_window("control") == &kWindows[0] && find_window("emote") == &kWindows[2] &&
              find_window("Control") == nullptr);

}  // namespace gk::identity
