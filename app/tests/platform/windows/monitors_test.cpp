// The monitors in physical pixels from Qt's screens and RandR's monitors, and
// the monitor a window is on.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "windows/monitors.h"

namespace gk {
namespace {

// Prints a monitor so a failing comparison shows every field; std::to_string gives the scale six
// decimals, hence @1.500000 in the expected strings.
std::string text(const MonitorInfo& m) {
  return std::to_string(m.x) + "," + std::to_string(m.y) + " " + std::to_string(m.width) + "x" +
         std::to_string(m.height) + " @" + std::to_string(m.scale_factor);
}

// Brackets each monitor, so an empty list prints as an empty string.
std::string text(const std::vector<MonitorInfo>& monitors) {
  std::string out;
  for (const MonitorInfo& m : monitors) out += "[" + text(m) + "]";
  return out;
}

TEST(PhysicalMonitors, ScaleQtsSizesAndTakeRandrsExactOnesWhereTheyMatch) {
  // Qt keeps a screen's top-left in native pixels and scales its size to
  // whole logical pixels: a 1366-wide monitor at scale 1.5 is 911 logical
  // pixels wide, which scale back to 1367.
  const QtScreenArea left{0, 0, 640, 720, 1.5};
  // At scale 1.5 the left screen is 640 * 1.5 = 960 by 720 * 1.5 = 1080 native pixels, so odd
  // starts at x 960; its height, 512 * 1.5 = 768, comes out exact.
  const QtScreenArea odd{960, 0, 911, 512, 1.5};
  struct Case {
    const char* what;
    std::vector<QtScreenArea> screens;
    std::vector<RandrMonitor> randr;
    std::string expected;
  };
  // A RandR monitor replaces the scaled size only where its top-left equals the screen's and its
  // size is near: one pixel off is taken, six is not, and of two that match the first in the list
  // wins. A scale of zero or NaN counts as 1 and leaves the size unscaled.
  const std::vector<Case> cases = {
      {"one screen at scale 1", {{0, 0, 1280, 800, 1.0}}, {}, "[0,0 1280x800 @1.000000]"},
      {"scale 1.5 without RandR", {left, odd}, {}, "[0,0 960x1080 @1.500000][960,0 1367x768 @1.500000]"},
      {"RandR's exact size, a pixel from Qt's",
       {left, odd},
       {{0, 0, 960, 1080}, {960, 0, 1366, 768}},
       "[0,0 960x1080 @1.500000][960,0 1366x768 @1.500000]"},
      {"a RandR monitor elsewhere is not taken", {odd}, {{0, 0, 1366, 768}}, "[960,0 1367x768 @1.500000]"},
      {"nor one of another size", {odd}, {{960, 0, 1360, 768}}, "[960,0 1367x768 @1.500000]"},
      {"the first RandR monitor that matches", {odd}, {{960, 0, 1368, 768}, {960, 0, 1366, 768}},
       "[960,0 1368x768 @1.500000]"},
      {"negative places (left of and above the primary)", {{-1920, -200, 1920, 1080, 1.0}}, {},
       "[-1920,-200 1920x1080 @1.000000]"},
      {"a scale that is no positive number counts as 1",
       {{0, 0, 800, 600, 0.0}, {800, 0, 800, 600, std::numeric_limits<double>::quiet_NaN()}},
       {},
       "[0,0 800x600 @1.000000][800,0 800x600 @1.000000]"},
      {"no screens", {}, {{0, 0, 1280, 800}}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text(physical_monitors(c.screens, c.randr)), c.expected) << c.what;
  }
}

TEST(MonitorAt, TheMonitorHoldingTheCentreElseTheNearest) {
  // Two monitors side by side, a third below the first, one left of all.
  const std::vector<MonitorInfo> monitors = {
      {0, 0, 960, 1080, 1.0}, {960, 0, 960, 1080, 1.0}, {0, 1080, 960, 1080, 2.0}, {-800, 0, 800, 600, 1.0}};
  struct Case {
    const char* what;
    double x, y, width, height;
    int expected;  // index into monitors
  };
  // The window's centre decides: 810 + 300 / 2 = 960 is the second monitor's left edge, which
  // belongs to it, while 809 gives 959 on the first. Off every monitor the nearest wins; at (960,
  // -850) both top monitors are 850 away and the earlier in the list is taken.
  const std::vector<Case> cases = {
      {"inside the first", 100, 100, 300, 300, 0},
      {"mostly on the second", 800, 100, 400, 300, 1},
      {"centre on the line between: the right one holds its left edge", 810, 100, 300, 300, 1},
      {"centre a pixel left of the line", 809, 100, 300, 300, 0},
      {"below the first", 100, 1200, 300, 300, 2},
      {"on the monitor left of the primary", -700, 100, 300, 300, 3},
      {"off every monitor to the right: the nearest", 2500, 100, 300, 300, 1},
      {"below and right of the third: the nearest by its corner", 1200, 2500, 300, 300, 2},
      {"as near to two: the first of them", 810, -1000, 300, 300, 0},
  };
  for (const Case& c : cases) {
    const std::optional<MonitorInfo> m = monitor_at(monitors, c.x, c.y, c.width, c.height);
    ASSERT_TRUE(m) << c.what;
    EXPECT_EQ(text(*m), text(monitors[c.expected])) << c.what;
  }
  // Only an empty list yields no monitor.
  EXPECT_FALSE(monitor_at({}, 0, 0, 10, 10)) << "no monitors, no monitor";
}

}  // namespace
}  // namespace gk
