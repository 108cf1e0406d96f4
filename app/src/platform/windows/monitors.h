// The desktop's monitors in physical pixels, and the one a window is on:
// plain data in, plain data out. The window handle reads the screens from Qt
// and the monitors from the X server's RandR and hands them in.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "common/app_services.h"

namespace gk {

// A screen as Qt gives it: its top-left already in native pixels, its size
// scaled to whole logical pixels, and its scale (device pixel ratio).
struct QtScreenArea {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t logical_width = 0;
  std::int32_t logical_height = 0;
  double scale = 1.0;
};

// A monitor as the X server's RandR lists it, in physical pixels.
struct RandrMonitor {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// A logical length in whole physical pixels at `scale`, nearest first; 0 for
// a length below 0.
std::uint32_t to_physical_size(std::int32_t logical, double scale);

// A screen as a monitor in physical pixels. A scale that is not a positive
// number counts as 1.
MonitorInfo monitor_of(const QtScreenArea& screen);

// Every screen as a monitor in physical pixels. A size Qt rounded to whole
// logical pixels may come back a pixel off, so where RandR lists a monitor at
// the same top-left and of about that size (off by at most the scale,
// rounded up), its exact size is taken.
std::vector<MonitorInfo> physical_monitors(const std::vector<QtScreenArea>& screens,
                                           const std::vector<RandrMonitor>& randr);

// The monitor that holds the centre of a physical rectangle (a monitor holds
// its left and top edges, not its right and bottom ones), else the one
// nearest to that centre, the first of equals; none without monitors.
std::optional<MonitorInfo> monitor_at(const std::vector<MonitorInfo>& monitors, double x, double y, double width,
                                      double height);

}  // namespace gk
