/*
 * Converts Qt's screen areas into physical monitors and picks the monitor for a rectangle.
 * physical_monitors scales each screen through monitor_of, then takes the exact size of a matching
 * RandR entry. monitor_at scores every monitor against the rectangle's centre.
 */
#include "windows/monitors.h"

#include <algorithm>
#include <cmath>

namespace gk {

std::uint32_t to_physical_size(std::int32_t logical, double scale) {
  // For example, 683 at scale 1.25 is 853.75, which rounds to 854. A negative product clamps to 0.
  const long v = std::lround(logical * scale);
  return v < 0 ? 0u : static_cast<std::uint32_t>(v);
}

MonitorInfo monitor_of(const QtScreenArea& screen) {
  const double scale = (std::isfinite(screen.scale) && screen.scale > 0) ? screen.scale : 1.0;
  MonitorInfo info;
  info.x = screen.x;
  info.y = screen.y;
  info.width = to_physical_size(screen.logical_width, scale);
  info.height = to_physical_size(screen.logical_height, scale);
  info.scale_factor = scale;
  return info;
}

std::vector<MonitorInfo> physical_monitors(const std::vector<QtScreenArea>& screens,
                                           const std::vector<RandrMonitor>& randr) {
  std::vector<MonitorInfo> monitors;
  for (const QtScreenArea& screen : screens) {
    MonitorInfo m = monitor_of(screen);
    // At scale 1.25 the tolerance is 2, so a computed 1921 matches a RandR width of 1920 at the
    // same top-left. The first match wins.
    const double tolerance = std::ceil(m.scale_factor);
    for (const RandrMonitor& r : randr) {
      if (r.x == m.x && r.y == m.y && std::abs(double(r.width) - m.width) <= tolerance &&
          std::abs(double(r.height) - m.height) <= tolerance) {
        m.width = r.width;
        m.height = r.height;
        break;
      }
    }
    monitors.push_back(m);
  }
  return monitors;
}

std::optional<MonitorInfo> monitor_at(const std::vector<MonitorInfo>& monitors, double x, double y, double width,
                                      double height) {
  const double cx = x + width / 2;
  const double cy = y + height / 2;
  std::optional<MonitorInfo> best;
  double best_distance = 0;
  for (const MonitorInfo& m : monitors) {
    const double dx = std::max({double(m.x) - cx, 0.0, cx - (double(m.x) + m.width)});
    const double dy = std::max({double(m.y) - cy, 0.0, cy - (double(m.y) + m.height)});
    const bool inside = cx >= m.x && cx < double(m.x) + m.width && cy >= m.y && cy < double(m.y) + m.height;
    // -1 marks a centre inside the monitor and beats any squared distance, which is at least 0.
    // The strict less-than keeps the first of equals.
    const double distance = inside ? -1.0 : dx * dx + dy * dy;
    if (!best || distance < best_distance) {
      best = m;
      best_distance = distance;
    }
  }
  return best;
}

}  // namespace gk
