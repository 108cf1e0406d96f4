#include "shell/app_config.h"

namespace gk {

AppConfig AppConfig::built_in() {
  AppConfig config;
  config.identity = AppIdentity{
      .product_name = "Glimmerkite",
      .version = "0.1.0",
      .identifier = "com.glimmerkite.app",
      .description = "Glimmerkite \u2014 a lightweight PNGTuber desktop app",
      .package_name = "glimmerkite",
  };
  config.windows = {
      WindowDefinition{.label = "control", .page = "index.html", .title = "Glimmerkite",
                       .width = 420.0, .height = 640.0, .transparent = false, .decorations = true,
                       .visible = true, .always_on_top = false, .skip_taskbar = false, .shadow = true},
      WindowDefinition{.label = "character", .page = "character-window/index.html",
                       .title = "Glimmerkite Character", .width = 400.0, .height = 400.0,
                       .transparent = true, .decorations = false, .visible = false,
                       .always_on_top = true, .skip_taskbar = true, .shadow = false},
      WindowDefinition{.label = "emote", .page = "emote-window/index.html",
                       .title = "Glimmerkite Emote", .width = 500.0, .height = 500.0,
                       .transparent = true, .decorations = false, .visible = true,
                       .always_on_top = true, .skip_taskbar = true, .shadow = false},
  };
  return config;
}

const WindowDefinition* AppConfig::find_window(std::string_view label) const {
  for (const auto& w : windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

}  // namespace gk
