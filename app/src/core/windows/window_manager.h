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

  // Turns the emote window's click-through on or off: "Emote window not
  // found" when there is none, else the operation's own error text on
  // failure. Main thread.
  Status set_emote_window_click_through(bool on) const;

 private:
  AppHandle& app_;
  std::shared_ptr<SettingsManager> settings_;
};

// The window labels the native side looks windows up by.
inline constexpr const char* kCharacterWindowLabel = "character";
inline constexpr const char* kEmoteWindowLabel = "emote";

// Applies the stored geometry and flags to a window and registers its
// move/resize handler. Missing windows are skipped silently. Main thread.
void setup_character_window(WindowManager& windows);
void setup_emote_window(WindowManager& windows);

// What a registered move/resize handler holds: its window (owned by the
// application, which outlives the handler) and the shared store.
struct WindowHandlerRecord {
  WindowHandle* window = nullptr;
  std::shared_ptr<SettingsManager> settings;
};

// The move/resize handlers. Resized stores the logical size; Moved snaps the
// logical position to the monitor's edges and centre lines, then either moves
// the window to the snapped place (storing nothing: the follow-up Moved event
// stores it) or, when the window is within half a logical pixel of it or
// already on a physical pixel nearest it, stores the position as it is.
// Other events are ignored. Main thread.
void on_character_window_event(const WindowHandlerRecord& record, const WindowEvent& event);
void on_emote_window_event(const WindowHandlerRecord& record, const WindowEvent& event);

// A position in logical pixels.
struct LogicalPoint {
  double x = 0;
  double y = 0;
  bool operator==(const LogicalPoint&) const = default;
};

// Distance in logical pixels below which a window edge snaps (strictly less).
inline constexpr double kSnapDistance = 18.0;

// Snaps a window rectangle (logical x, y, width, height) to the monitor's
// start edge, else its end edge, else its centre line, each axis on its own.
// The monitor's physical values are divided by its own scale factor. Pure.
LogicalPoint snap_to_monitor(const MonitorInfo& monitor, double x, double y, double width,
                             double height);

// The same against the window's current monitor; (x, y) unchanged when the
// monitor query fails or reports none. Main thread.
LogicalPoint snap_to_monitor_edges(WindowHandle& window, double x, double y, double width,
                                   double height);

// The character window's size after one grow or shrink step from the stored
// size: × 1.08 or × (1 / 1.08), each side then clamped to 80..2400.
struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};
inline constexpr double kNudgeGrowFactor = 1.08;
inline constexpr double kNudgeShrinkFactor = 0.9259259259259258;
inline constexpr double kNudgeMinSide = 80.0;
inline constexpr double kNudgeMaxSide = 2400.0;
LogicalSize nudged_character_size(double width, double height, bool grow);

}  // namespace gk
