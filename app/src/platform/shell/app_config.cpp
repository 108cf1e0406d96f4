/*
 * Builds the fixed AppConfig from compile-time identity constants and the window table, and finds
 * window definitions by label.
 */
#include "shell/app_config.h"

#include "common/app_identity.h"

namespace gk {

AppConfig AppConfig::built_in() {
  AppConfig config;
  config.identity = AppIdentity{
      .product_name = std::string(identity::kProductName),
      .version = std::string(identity::kVersion),
      .identifier = std::string(identity::kIdentifier),
      .description = std::string(identity::kDescription),
      .package_name = std::string(identity::kPackageName),
  };
  // Copies each kWindows entry in table order. in_taskbar is inverted into skip_taskbar.
  for (const auto& w : identity::kWindows) {
    config.windows.push_back(WindowDefinition{
        .label = std::string(w.label),
        .page = std::string(w.page),
        .title = std::string(w.title),
        .width = w.width,
        .height = w.height,
        .transparent = w.transparent,
        .decorations = w.decorations,
        .visible = w.visible,
        .always_on_top = w.always_on_top,
        .skip_taskbar = !w.in_taskbar,
        .shadow = w.shadow,
    });
  }
  return config;
}

// A linear search: with duplicate labels the first one wins, and null means no definition has that
// label.
const WindowDefinition* AppConfig::find_window(std::string_view label) const {
  for (const auto& w : windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

}  // namespace gk
