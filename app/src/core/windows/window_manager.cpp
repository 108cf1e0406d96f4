#include "windows/window_manager.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace gk {

Status WindowManager::set_emote_window_click_through(bool on) const {
  WindowHandle* window = app_.window(kEmoteWindowLabel);
  if (!window) return Status::failure("Emote window not found");
  return window->set_ignore_cursor_events(on);
}

void setup_character_window(WindowManager& windows) {
  const CharacterWindowState stored = windows.settings()->current_settings().characterWindow;
  WindowHandle* window = windows.app().window(kCharacterWindowLabel);
  if (!window) return;

  // Each operation stands alone: a failure leaves the others to run.
  (void)window->set_position(stored.x, stored.y);
  (void)window->set_size(stored.width, stored.height);
  (void)window->set_always_on_top(stored.alwaysOnTop);
  (void)window->set_resizable(!stored.locked);
  (void)window->set_ignore_cursor_events(stored.clickThrough);

  WindowHandlerRecord record{window, windows.settings()};
  window->on_window_event(
      [record](const WindowEvent& event) { on_character_window_event(record, event); });
  // The character window stays hidden until the user launches it.
}

void setup_emote_window(WindowManager& windows) {
  WindowHandle* window = windows.app().window(kEmoteWindowLabel);
  if (!window) return;
  const EmoteWindowState stored = windows.settings()->current_settings().emoteWindow;

  (void)window->set_size(stored.width, stored.height);
  if (stored.x && stored.y) {
    (void)window->set_position(*stored.x, *stored.y);
  } else {
    (void)window->center();
  }
  // Click-through except while the user repositions it.
  (void)window->set_ignore_cursor_events(true);

  WindowHandlerRecord record{window, windows.settings()};
  window->on_window_event(
      [record](const WindowEvent& event) { on_emote_window_event(record, event); });
}

namespace {

enum class WhichWindow { Character, Emote };

double scale_factor_or_one(WindowHandle& window) {
  Expected<double> scale = window.scale_factor();
  if (!scale) return 1.0;
  const double s = scale.value();
  // A zero, negative or non-finite factor would make every stored value
  // meaningless; fall back as for a failed query.
  return (std::isfinite(s) && s > 0) ? s : 1.0;
}

// Whether a window at logical `at` (physical `physical`) still has to move to
// reach `target`: more than half a logical pixel away, and not already on a
// physical pixel nearest the target. Below a scale factor of 1 a physical
// pixel is wider than a logical one, so asking again could never get closer.
bool off_target(double target, double at, std::int32_t physical, double scale) {
  return std::abs(target - at) > 0.5 && std::abs(target * scale - physical) > 0.5;
}

void handle_window_event(const WindowHandlerRecord& record, const WindowEvent& event,
                         WhichWindow which) {
  if (event.kind != WindowEvent::Kind::Moved && event.kind != WindowEvent::Kind::Resized) return;
  if (!record.window || !record.settings) return;
  SettingsManager& settings = *record.settings;
  const double s = scale_factor_or_one(*record.window);

  if (event.kind == WindowEvent::Kind::Resized) {
    const double width = event.width / s;
    const double height = event.height / s;
    if (which == WhichWindow::Character) {
      settings.store_character_size(width, height);
    } else {
      settings.store_emote_size(width, height);
    }
    return;
  }

  const double x = event.x / s;
  const double y = event.y / s;
  const Settings current = settings.current_settings();
  const double width =
      which == WhichWindow::Character ? current.characterWindow.width : current.emoteWindow.width;
  const double height =
      which == WhichWindow::Character ? current.characterWindow.height : current.emoteWindow.height;

  const LogicalPoint snapped = snap_to_monitor_edges(*record.window, x, y, width, height);
  if (off_target(snapped.x, x, event.x, s) || off_target(snapped.y, y, event.y, s)) {
    // The Moved event of the snapped place stores it.
    (void)record.window->set_position(snapped.x, snapped.y);
    return;
  }
  if (which == WhichWindow::Character) {
    settings.store_character_position(x, y);
  } else {
    settings.store_emote_position(x, y);
  }
}

// One axis: start edge, else end edge, else centre line, else unchanged.
double snap_axis(double pos, double size, double start, double extent) {
  if (std::abs(pos - start) < kSnapDistance) return start;
  if (std::abs((pos + size) - (start + extent)) < kSnapDistance) return start + extent - size;
  if (std::abs((pos + size * 0.5) - (start + extent * 0.5)) < kSnapDistance) {
    return start + extent * 0.5 - size * 0.5;
  }
  return pos;
}

}  // namespace

void on_character_window_event(const WindowHandlerRecord& record, const WindowEvent& event) {
  handle_window_event(record, event, WhichWindow::Character);
}

void on_emote_window_event(const WindowHandlerRecord& record, const WindowEvent& event) {
  handle_window_event(record, event, WhichWindow::Emote);
}

LogicalPoint snap_to_monitor(const MonitorInfo& monitor, double x, double y, double width,
                             double height) {
  const double m =
      (std::isfinite(monitor.scale_factor) && monitor.scale_factor > 0) ? monitor.scale_factor : 1.0;
  const double left = monitor.x / m;
  const double top = monitor.y / m;
  const double mw = monitor.width / m;
  const double mh = monitor.height / m;
  return {snap_axis(x, width, left, mw), snap_axis(y, height, top, mh)};
}

LogicalPoint snap_to_monitor_edges(WindowHandle& window, double x, double y, double width,
                                   double height) {
  Expected<std::optional<MonitorInfo>> monitor = window.current_monitor();
  if (!monitor || !monitor.value()) return {x, y};
  return snap_to_monitor(*monitor.value(), x, y, width, height);
}

LogicalSize nudged_character_size(double width, double height, bool grow) {
  const double factor = grow ? kNudgeGrowFactor : kNudgeShrinkFactor;
  auto clamp_side = [](double side) { return std::min(std::max(side, kNudgeMinSide), kNudgeMaxSide); };
  return {clamp_side(width * factor), clamp_side(height * factor)};
}

}  // namespace gk
