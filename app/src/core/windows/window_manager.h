// The native side's handle on the two avatar windows.
#pragma once

#include <memory>

#include "common/app_services.h"
#include "store/settings_manager.h"

namespace gk {

class WindowManager {
 public:
  WindowManager(AppHandle& app, std::shared_ptr<SettingsManager> settings)
      : app_(app), settings_(std::move(settings)) {}
  AppHandle& app() const { return app_; }
  const std::shared_ptr<SettingsManager>& settings() const { return settings_; }

 private:
  AppHandle& app_;
  std::shared_ptr<SettingsManager> settings_;
};

// Applies the stored geometry and flags to a window and registers its
// move/resize handler. Missing windows are skipped silently. Main thread.
void setup_character_window(WindowManager& windows);
void setup_emote_window(WindowManager& windows);

}  // namespace gk
