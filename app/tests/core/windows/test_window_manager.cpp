// Placement at start-up, snapping to monitor edges and the move/resize handlers.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "store/settings_manager.h"
#include "support/fakes.h"
#include "windows/window_manager.h"

namespace gk {
namespace {

using test::FakeApp;
using test::FakeWindow;
using test::TempDir;

// ---------------------------------------------------------------- snapping

struct SnapCase {
  // Readable label that PrintTo shows and the name generator turns into the test's name.
  const char* name;
  // Monitor geometry in physical pixels together with its scale factor.
  MonitorInfo monitor;
  // The window's position and size in logical units, as passed to snap_to_monitor.
  double x, y, width, height;
  // Where the window should land; equal to (x, y) when no line is in reach.
  LogicalPoint expected;
};

// gtest prints a failing parameter through this overload, so a failure shows the case's name
// instead of raw bytes.
void PrintTo(const SnapCase& c, std::ostream* os) { *os << c.name; }

// Origin 0, 0 and 1920 x 1080 physical at scale 1.0, so physical and logical units agree and a 400
// x 400 window's centre place is 760, 340.
const MonitorInfo kFullHd{0, 0, 1920, 1080, 1.0};

class SnapTable : public ::testing::TestWithParam<SnapCase> {};

// The table shows a snap distance of 18 logical units, exclusive: 17.9 snaps and 18 stays. On each
// axis the start edge is tried first, then the end edge, then the centre line. Distances are
// absolute, so a window that is past an edge also snaps back onto it.
TEST_P(SnapTable, SnapsEachAxisByEdgeThenCentre) {
  const SnapCase& c = GetParam();
  EXPECT_EQ(snap_to_monitor(c.monitor, c.x, c.y, c.width, c.height), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SnapTable,
    ::testing::Values(
        // y = 300 with height 400 is 40 px from the centre line: never snaps.
        SnapCase{"left edge just inside", kFullHd, 17.9, 300, 400, 400, {0, 300}},
        SnapCase{"left edge at exactly the distance", kFullHd, 18, 300, 400, 400, {18, 300}},
        SnapCase{"left edge beyond the monitor", kFullHd, -17.9, 300, 400, 400, {0, 300}},
        SnapCase{"right edge just inside", kFullHd, 1920 - 400 - 17.9, 300, 400, 400, {1520, 300}},
        SnapCase{"right edge at exactly the distance", kFullHd, 1920 - 400 - 18, 300, 400, 400,
                 {1502, 300}},
        SnapCase{"top edge", kFullHd, 300, 12, 400, 400, {300, 0}},
        SnapCase{"bottom edge", kFullHd, 300, 1080 - 400 + 17, 400, 400, {300, 680}},
        SnapCase{"horizontal centre line", kFullHd, 760 + 17.9, 100, 400, 400, {760, 100}},
        SnapCase{"centre line at exactly the distance", kFullHd, 760 - 18, 100, 400, 400,
                 {742, 100}},
        SnapCase{"vertical centre line", kFullHd, 300, 340 - 5, 400, 400, {300, 340}},
        // Near both edges and the centre line: the start edge wins.
        SnapCase{"start edge before end edge and centre", kFullHd, 5, 300, 1900, 400, {0, 300}},
        // Near the end edge and the centre line only: the end edge wins.
        SnapCase{"end edge before centre", kFullHd, 25, 300, 1890, 400, {30, 300}},
        SnapCase{"both axes", kFullHd, 1510, 670, 400, 400, {1520, 680}},
        SnapCase{"far from everything", kFullHd, 100, 200, 400, 400, {100, 200}},
        SnapCase{"monitor left of and above the primary", MonitorInfo{-1920, -200, 1920, 1080, 1.0},
                 -1910, -190, 400, 400, {-1920, -200}},
        SnapCase{"right edge of a monitor at negative x", MonitorInfo{-1920, 0, 1920, 1080, 1.0},
                 -410, 300, 400, 400, {-400, 300}},
        // 2880 x 1620 physical at scale 1.5 is 1920 x 1080 logical.
        SnapCase{"scaled monitor end edge", MonitorInfo{0, 0, 2880, 1620, 1.5}, 1510, 300, 400, 400,
                 {1520, 300}},
        SnapCase{"scaled monitor origin divided by its own scale",
                 MonitorInfo{3000, 0, 2880, 1620, 1.5}, 2010, 300, 400, 400, {2000, 300}}),
    [](const ::testing::TestParamInfo<SnapCase>& info) {
      std::string n = info.param.name;
      // gtest test names may only hold letters, digits and underscores, so every other character
      // of the case's name, spaces and hyphens included, becomes '_'.
      for (char& ch : n) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return n;
    });

// snap_to_monitor_edges asks the window for its monitor. An empty optional and a failed query both
// leave the position as given. Only a real monitor snaps (5, 7) to its top-left corner, since both
// values are within 18 of the start edges.
TEST(SnapToMonitorEdges, LeavesThePositionWithoutAMonitor) {
  FakeWindow window("character");
  window.monitor = std::optional<MonitorInfo>{};
  EXPECT_EQ(snap_to_monitor_edges(window, 5, 7, 400, 400), (LogicalPoint{5, 7}));
  window.monitor = Expected<std::optional<MonitorInfo>>::failure("no screen");
  EXPECT_EQ(snap_to_monitor_edges(window, 5, 7, 400, 400), (LogicalPoint{5, 7}));
  window.monitor = std::optional<MonitorInfo>(kFullHd);
  EXPECT_EQ(snap_to_monitor_edges(window, 5, 7, 400, 400), (LogicalPoint{0, 0}));
}

// ---------------------------------------------------------------- fixture

class WindowsFixture : public ::testing::Test {
 protected:
  // The settings are loaded from the temporary folder with fake clocks, and every log line is kept
  // in log. The manager is built last because it takes both the app's windows and the settings.
  void SetUp() override {
    settings = SettingsManager::load(dir.path(), clock, wall, [this](const std::string& line) {
      log.push_back(line);
    });
    // Both windows must exist before any setup_* call. Tests that erase them exercise the skipping
    // path.
    app.add_window("character");
    app.add_window("emote");
    manager = std::make_unique<WindowManager>(app, settings);
  }

  // These dereference without a check, so call them only while the window is still in app.
  FakeWindow& character() { return *app.fake_window("character"); }
  FakeWindow& emote() { return *app.fake_window("emote"); }
  // Reads back what the handlers stored, taken from the settings rather than from the fake window.
  CharacterWindowState stored_character() const { return settings->current_settings().characterWindow; }
  EmoteWindowState stored_emote() const { return settings->current_settings().emoteWindow; }

  // Only the fields a Moved event uses are set. x and y are physical pixels, as the platform
  // reports them.
  static WindowEvent moved(std::int32_t x, std::int32_t y) {
    WindowEvent e;
    e.kind = WindowEvent::Kind::Moved;
    e.x = x;
    e.y = y;
    return e;
  }
  static WindowEvent resized(std::uint32_t w, std::uint32_t h) {
    WindowEvent e;
    e.kind = WindowEvent::Kind::Resized;
    e.width = w;
    e.height = h;
    return e;
  }

  // Declared first, so it is destroyed last, after the settings loaded from it and the manager
  // that uses them.
  TempDir dir;
  std::shared_ptr<test::FakeMonotonicClock> clock = std::make_shared<test::FakeMonotonicClock>();
  std::shared_ptr<test::FakeWallClock> wall = std::make_shared<test::FakeWallClock>();
  std::vector<std::string> log;
  FakeApp app;
  std::shared_ptr<SettingsManager> settings;
  std::unique_ptr<WindowManager> manager;
};

// ---------------------------------------------------------------- start-up

using SetupTest = WindowsFixture;

// The fake records each call in order, so this pins the order. It is position, size and
// always-on-top, then resizable (the inverse of locked) and click-through, with the event handler
// last. No call shows the window.
TEST_F(SetupTest, CharacterWindowTakesStoredGeometryAndFlagsInOrderAndStaysHidden) {
  settings->update([](Settings& s) {
    s.characterWindow.x = 30;
    s.characterWindow.y = 40.5;
    s.characterWindow.width = 320;
    s.characterWindow.height = 240;
    s.characterWindow.alwaysOnTop = false;
    s.characterWindow.locked = true;
    s.characterWindow.clickThrough = true;
  });
  setup_character_window(*manager);
  EXPECT_EQ(character().ops,
            (std::vector<std::string>{"set_position 30 40.5", "set_size 320 240",
                                      "set_always_on_top false", "set_resizable false",
                                      "set_ignore_cursor_events true", "on_window_event"}));
  EXPECT_FALSE(character().visible);
  EXPECT_TRUE(emote().ops.empty());
}

// Every platform call fails, yet each one is still attempted and the handler is still attached. A
// single refused call therefore cannot leave a window without its event handler.
TEST_F(SetupTest, FailingOperationsDoNotStopTheRest) {
  for (const char* op : {"set_position", "set_size", "set_always_on_top", "set_resizable",
                         "set_ignore_cursor_events", "center"}) {
    character().failures[op] = "nope";
    emote().failures[op] = "nope";
  }
  setup_character_window(*manager);
  setup_emote_window(*manager);
  // Six calls: the five geometry and flag calls plus on_window_event.
  EXPECT_EQ(character().ops.size(), 6u);
  EXPECT_EQ(character().ops.back(), "on_window_event");
  // With nothing stored, the emote window gets the default 500 x 500 and is centred. It never
  // receives always-on-top or resizable calls.
  EXPECT_EQ(emote().ops, (std::vector<std::string>{"set_size 500 500", "center",
                                                   "set_ignore_cursor_events true", "on_window_event"}));
  EXPECT_TRUE(character().handler);
  EXPECT_TRUE(emote().handler);
}

// Erasing a window from the fake app makes its setup a no-op. The emote window is still set up,
// and a second call for the now missing emote window records no event.
TEST_F(SetupTest, MissingWindowsAreSkippedSilently) {
  app.windows.erase("character");
  setup_character_window(*manager);
  setup_emote_window(*manager);
  EXPECT_EQ(emote().ops.back(), "on_window_event");

  app.windows.erase("emote");
  setup_emote_window(*manager);  // nothing to do, nothing to report
  EXPECT_TRUE(app.events.events().empty());
}

// x alone is not enough: while y is unset the window is centred. Once both are stored,
// set_position replaces center. A stored width (260) is used while the height keeps its default of
// 500.
TEST_F(SetupTest, EmoteWindowIsCentredUntilBothCoordinatesAreStored) {
  settings->update([](Settings& s) { s.emoteWindow.x = 12; });
  setup_emote_window(*manager);
  EXPECT_EQ(emote().ops, (std::vector<std::string>{"set_size 500 500", "center",
                                                   "set_ignore_cursor_events true", "on_window_event"}));

  emote().ops.clear();
  settings->update([](Settings& s) {
    s.emoteWindow.y = -34;
    s.emoteWindow.width = 260;
  });
  setup_emote_window(*manager);
  EXPECT_EQ(emote().ops, (std::vector<std::string>{"set_size 260 500", "set_position 12 -34",
                                                   "set_ignore_cursor_events true", "on_window_event"}));
}

// ---------------------------------------------------------------- handlers

using HandlerTest = WindowsFixture;

// Physical 150, 300 divided by scale 1.5 gives logical 100, 200, which is stored. No snap applies,
// so no call reaches the window.
TEST_F(HandlerTest, MovedStoresLogicalPositionWhenNothingIsNear) {
  setup_character_window(*manager);
  character().ops.clear();
  character().scale = 1.5;
  // 3840 x 2160 physical at 1.5 is 2560 x 1440 logical.
  character().monitor = std::optional<MonitorInfo>(MonitorInfo{0, 0, 3840, 2160, 1.5});
  character().deliver(moved(150, 300));
  EXPECT_EQ(stored_character().x, 100);
  EXPECT_EQ(stored_character().y, 200);
  EXPECT_TRUE(character().ops.empty());
}

// A move in reach of an edge is not stored. Instead the handler asks set_position for the snapped
// place (10 is within 18 of 0). The platform's follow-up Moved at 0, 300 already sits on the line,
// so it is stored and triggers no second request.
TEST_F(HandlerTest, MovedNearAnEdgeMovesTheWindowAndTheFollowUpIsStored) {
  setup_character_window(*manager);
  character().ops.clear();
  character().monitor = std::optional<MonitorInfo>(kFullHd);
  const auto before = stored_character();

  character().deliver(moved(10, 300));
  EXPECT_EQ(character().ops, (std::vector<std::string>{"set_position 0 300"}));
  EXPECT_EQ(stored_character().x, before.x);
  EXPECT_EQ(stored_character().y, before.y);

  character().deliver(moved(0, 300));
  EXPECT_EQ(character().ops.size(), 1u);
  EXPECT_EQ(stored_character().x, 0);
  EXPECT_EQ(stored_character().y, 300);
}

// Each handler snaps with its own window's stored width. 1920 - 300 - 7 = 1613 is 7 from the
// character's end edge at 1620, and 1313 is 7 from the emote's end edge at 1320.
TEST_F(HandlerTest, SnapUsesTheStoredSizeOfItsOwnWindow) {
  settings->update([](Settings& s) {
    s.characterWindow.width = 300;
    s.emoteWindow.width = 600;
  });
  setup_character_window(*manager);
  setup_emote_window(*manager);
  character().ops.clear();
  emote().ops.clear();
  character().monitor = std::optional<MonitorInfo>(kFullHd);
  emote().monitor = std::optional<MonitorInfo>(kFullHd);

  character().deliver(moved(1920 - 300 - 7, 100));
  emote().deliver(moved(1920 - 600 - 7, 100));
  EXPECT_EQ(character().ops, (std::vector<std::string>{"set_position 1620 100"}));
  EXPECT_EQ(emote().ops, (std::vector<std::string>{"set_position 1320 100"}));
}

TEST_F(HandlerTest, FollowUpWithinHalfAPixelOfTheTargetIsStoredUnsnapped) {
  // Width 399.2 puts the centre-line target at 760.4; the window can only
  // land on 1141 physical pixels = 760.666… logical.
  settings->update([](Settings& s) { s.characterWindow.width = 399.2; });
  setup_character_window(*manager);
  character().ops.clear();
  character().scale = 1.5;
  character().monitor = std::optional<MonitorInfo>(MonitorInfo{0, 0, 2880, 1620, 1.5});
  // 1141 / 1.5 = 760.666… is 0.266… from the target 760.4, less than half a physical pixel (1/3
  // logical). The handler therefore stores it as it is and asks for nothing.
  character().deliver(moved(1141, 150));
  EXPECT_TRUE(character().ops.empty());
  EXPECT_DOUBLE_EQ(stored_character().x, 1141 / 1.5);
  EXPECT_DOUBLE_EQ(stored_character().y, 100);
}

// A window moved by the user, then placed by the handler on an ideal platform
// that puts it on the physical pixel nearest each requested place and reports
// where it landed. Whatever the scale factor and size, the handler asks at
// most once and stores the place the window really holds.
struct PlacementCase {
  std::string name;
  double scale;
  std::uint32_t physical_side;  // the window's size as the platform reports it
  double from_x, from_y;        // where the user put it (logical)
  double to_x, to_y;            // where it belongs (logical, maybe between pixels)
};

void PrintTo(const PlacementCase& c, std::ostream* os) { *os << c.name; }

// mw and mh are the monitor's logical size. w is the logical width the window really has once its
// side is rounded to whole physical pixels. Targets use w, not side, because the handler snaps
// with the size it stored from the Resized event.
std::vector<PlacementCase> placement_cases() {
  std::vector<PlacementCase> cases;
  for (double scale : {0.75, 1.25, 1.5, 2.0}) {
    const double mw = 1920 / scale;
    const double mh = 1080 / scale;
    // Odd logical sizes; 103 at 0.75 is 77 physical pixels, which puts the
    // centre line half a physical pixel off the grid.
    for (double side : {101.0, 103.0, 133.0}) {
      // Example: 103 at 0.75 is 77.25, rounded to 77 physical, so w = 102.666…. The centre target
      // (2560 - w) / 2 = 1228.666… is 921.5 physical, exactly between two pixels.
      const auto physical = static_cast<std::uint32_t>(std::lround(side * scale));
      const double w = physical / scale;
      std::ostringstream name;
      name << "scale " << scale << " side " << side;
      const std::string at = name.str();
      // The first case starts 8 short of the end edge. The next starts 9 right of the centre line
      // and 5 above the bottom edge, using w as the height because the window is square. The last
      // is out of reach of everything and is only rounded to a physical pixel.
      cases.push_back({at + " right edge", scale, physical, mw - w - 8, 150, mw - w, 150});
      cases.push_back({at + " centre line and bottom edge", scale, physical, (mw - w) / 2 + 9,
                       mh - w - 5, (mw - w) / 2, mh - w});
      cases.push_back({at + " nothing near", scale, physical, 150.4, 160.7, 150.4, 160.7});
    }
  }
  return cases;
}

class PlacementTable : public WindowsFixture, public ::testing::WithParamInterface<PlacementCase> {};

// A Resized event first stores the logical size the handler will snap with. ops is then cleared so
// that only move requests are counted.
TEST_P(PlacementTable, StoresThePhysicalPixelNearestThePlaceItBelongs) {
  const PlacementCase& c = GetParam();
  setup_character_window(*manager);
  FakeWindow& window = character();
  window.scale = c.scale;
  window.monitor = std::optional<MonitorInfo>(MonitorInfo{0, 0, 1920, 1080, c.scale});
  WindowEvent resized;
  resized.kind = WindowEvent::Kind::Resized;
  resized.width = resized.height = c.physical_side;
  window.deliver(resized);
  window.ops.clear();

  // Turns a logical place into the physical pixels a Moved event reports, rounding to the nearest
  // one as the ideal platform would.
  auto land = [&](double x, double y) {
    WindowEvent moved;
    moved.kind = WindowEvent::Kind::Moved;
    moved.x = static_cast<std::int32_t>(std::lround(x * c.scale));
    moved.y = static_cast<std::int32_t>(std::lround(y * c.scale));
    window.deliver(moved);
  };
  land(c.from_x, c.from_y);
  // Each request moves the window and reports it; a handler that keeps
  // asking would never stop.
  std::size_t handled = 0;
  // Answers each set_position the handler made with a Moved at the place the fake window now
  // holds. The cap of 5 stops the loop if the handler keeps asking.
  while (handled < window.ops.size() && handled < 5) {
    land(window.x, window.y);
    ++handled;
  }
  EXPECT_LE(window.ops.size(), 1u) << testing::PrintToString(window.ops);
  // The expected place is the target rounded to a physical pixel. lround rounds halves away from
  // zero, so the 921.5 from the example above becomes 922, which is 1229.333… logical.
  const double x = std::lround(c.to_x * c.scale) / c.scale;
  const double y = std::lround(c.to_y * c.scale) / c.scale;
  EXPECT_DOUBLE_EQ(stored_character().x, x);
  EXPECT_DOUBLE_EQ(stored_character().y, y);
  // Within half a physical pixel of the target (0.5 / scale logical), with 1e-9 allowed for
  // floating-point error.
  EXPECT_LE(std::abs(stored_character().x - c.to_x), 0.5 / c.scale + 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlacementTable, ::testing::ValuesIn(placement_cases()),
                         [](const ::testing::TestParamInfo<PlacementCase>& info) {
                           std::string n = info.param.name;
                           for (char& ch : n) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return n;
                         });

// When the scale cannot be read, the reported numbers are stored unconverted. With no monitor,
// whether the query failed or returned empty, nothing snaps. The emote window keeps optional
// coordinates, so they are compared as optionals.
TEST_F(HandlerTest, WithoutScaleOrMonitorThePositionIsStoredAsReported) {
  setup_character_window(*manager);
  setup_emote_window(*manager);
  character().ops.clear();
  emote().ops.clear();
  character().scale = Expected<double>::failure("no scale");
  character().monitor = Expected<std::optional<MonitorInfo>>::failure("no monitor");
  emote().monitor = std::optional<MonitorInfo>{};

  character().deliver(moved(5, 3));
  emote().deliver(moved(-7, 9));
  EXPECT_EQ(stored_character().x, 5);
  EXPECT_EQ(stored_character().y, 3);
  EXPECT_EQ(stored_emote().x, std::optional<double>(-7));
  EXPECT_EQ(stored_emote().y, std::optional<double>(9));
  EXPECT_TRUE(character().ops.empty());
  EXPECT_TRUE(emote().ops.empty());
}

// 3, 300 is in reach of the left edge, so the handler asks set_position. When that call fails,
// nothing is stored and no undo step is added.
TEST_F(HandlerTest, FailedSnapMoveStoresNothing) {
  setup_emote_window(*manager);
  emote().failures["set_position"] = "cannot move";
  emote().monitor = std::optional<MonitorInfo>(kFullHd);
  const std::size_t undo_before = settings->undo_depth();
  emote().deliver(moved(3, 300));
  EXPECT_EQ(stored_emote().x, std::nullopt);
  EXPECT_EQ(settings->undo_depth(), undo_before);
}

// Sizes are divided by the scale, so 100 x 60 at 2.0 is 50 x 30. The emote width is raised to 80
// in the store only; no resize call reaches either window.
TEST_F(HandlerTest, ResizedStoresLogicalSizeEmoteRaisedTo80WindowUntouched) {
  setup_character_window(*manager);
  setup_emote_window(*manager);
  character().ops.clear();
  emote().ops.clear();
  character().scale = 2.0;

  character().deliver(resized(100, 60));
  EXPECT_EQ(stored_character().width, 50);  // below 80 by dragging: stored as is
  EXPECT_EQ(stored_character().height, 30);

  emote().deliver(resized(50, 700));
  EXPECT_EQ(stored_emote().width, 80);
  EXPECT_EQ(stored_emote().height, 700);
  EXPECT_TRUE(character().ops.empty());
  EXPECT_TRUE(emote().ops.empty());

  // The next start applies the raised size.
  setup_emote_window(*manager);
  // The raised width reaches the window through the next setup, as its first call.
  EXPECT_EQ(emote().ops.front(), "set_size 80 700");
}

// An event of kind Other is ignored even when its position and size fields hold values. The store
// is unchanged, no undo step is added and no call reaches the window.
TEST_F(HandlerTest, OtherEventsChangeNothing) {
  setup_character_window(*manager);
  character().ops.clear();
  character().monitor = std::optional<MonitorInfo>(kFullHd);
  const auto before = settings->store_copy();
  const std::size_t undo_before = settings->undo_depth();
  WindowEvent other;
  other.kind = WindowEvent::Kind::Other;
  other.x = 3;
  other.width = 9;
  character().deliver(other);
  EXPECT_EQ(settings->store_copy(), before);
  EXPECT_TRUE(character().ops.empty());
  EXPECT_EQ(settings->undo_depth(), undo_before);
}

}  // namespace
}  // namespace gk
