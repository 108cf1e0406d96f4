// The window commands: window operations, store-after-success, answers and
// broadcasts.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "store/settings_manager.h"
#include "support/fakes.h"
#include "windows/window_manager.h"

namespace gk {
namespace {

using test::FakeApp;
using test::FakeWindow;
using test::RecordedEvent;
using test::TempDir;

// Fixture that loads settings from a temporary directory with test clocks, registers the
// "character" and "emote" windows on the fake app, and builds the shared AppState that every
// command receives as `*state`.
class WindowCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log callback captures `this`, so every line the settings manager logs lands in the
    // fixture's `log` vector.
    settings = SettingsManager::load(dir.path(), clock, wall, [this](const std::string& line) {
      log.push_back(line);
    });
    // Both windows are registered on the fake app before the WindowManager is built over it; tests
    // later erase them from `app.windows` to make a lookup fail.
    app.add_window("character");
    app.add_window("emote");
    auto s = std::make_shared<AppState>();
    s->settings = settings;
    s->windows = std::make_shared<WindowManager>(app, settings);
    state = s;
  }

  // Both helpers dereference the lookup directly, so tests call them only while that window is
  // still registered.
  FakeWindow& character() { return *app.fake_window("character"); }
  FakeWindow& emote() { return *app.fake_window("emote"); }
  // Reads what the commands actually persisted, not the window's own state.
  CharacterWindowState stored() const { return settings->current_settings().characterWindow; }
  // Builds the expected broadcast from the settings as they are now, so call it after the command
  // under test has run.
  RecordedEvent settings_event() const {
    return {"settings-updated", serialize_settings(settings->current_settings())};
  }

  // Declared before `settings`, so the directory exists when settings load and is destroyed after
  // the manager that writes into it.
  TempDir dir;
  std::shared_ptr<test::FakeMonotonicClock> clock = std::make_shared<test::FakeMonotonicClock>();
  std::shared_ptr<test::FakeWallClock> wall = std::make_shared<test::FakeWallClock>();
  std::vector<std::string> log;
  FakeApp app;
  std::shared_ptr<SettingsManager> settings;
  // Held as a pointer to const because the commands take `const AppState&`; mutation goes through
  // `settings` instead.
  std::shared_ptr<const AppState> state;
};

// ------------------------------------------------ flags stored after success

struct FlagCase {
  const char* name;
  // Adapts each command to one signature; `set_always_on_top` and `set_click_through` ignore the
  // AppHandle because they take only the state.
  std::function<CommandResult(AppHandle&, const AppState&, bool)> run;
  const char* operation;      // the FakeWindow operation name
  const char* op_when_true;   // its record for value = true
  // Reads the stored flag that the case's command is expected to set.
  std::function<bool(const CharacterWindowState&)> flag;
  // Only `set_locked` is expected to emit `settings-updated`; the other two store silently.
  bool broadcasts;
};

// Locking is inverted on the window: `set_locked(true)` is expected to record "set_resizable
// false", whereas the other two pass the value straight through.
std::vector<FlagCase> flag_cases() {
  return {
      {"set_locked", [](AppHandle& a, const AppState& s, bool v) { return commands::set_locked(a, s, v); },
       "set_resizable", "set_resizable false", [](const CharacterWindowState& c) { return c.locked; }, true},
      {"set_always_on_top",
       [](AppHandle&, const AppState& s, bool v) { return commands::set_always_on_top(s, v); },
       "set_always_on_top", "set_always_on_top true",
       [](const CharacterWindowState& c) { return c.alwaysOnTop; }, false},
      {"set_click_through",
       [](AppHandle&, const AppState& s, bool v) { return commands::set_click_through(s, v); },
       "set_ignore_cursor_events", "set_ignore_cursor_events true",
       [](const CharacterWindowState& c) { return c.clickThrough; }, false},
  };
}

// Each case runs with true, false, false, so three window operations are expected and the stored
// flag must follow every call.
TEST_F(WindowCommands, FlagCommandsRunTheOperationThenStore) {
  for (const FlagCase& c : flag_cases()) {
    SCOPED_TRACE(c.name);
    // Ops and events are cleared per case because the fixture's fakes are shared by all iterations
    // of the loop.
    character().ops.clear();
    app.events.clear();
    for (bool value : {true, false, false}) {  // the repeat still stores and answers null
      CommandResult r = c.run(app, *state, value);
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r.json(), "null");
      EXPECT_EQ(c.flag(stored()), value);
    }
    // The first recorded op comes from the `true` call, which is why it is compared with
    // `op_when_true`.
    EXPECT_EQ(character().ops.front(), c.op_when_true);
    EXPECT_EQ(character().ops.size(), 3u);
    if (c.broadcasts) {
      ASSERT_EQ(app.events.events().size(), 3u);
      EXPECT_EQ(app.events.events().back(), settings_event());
    } else {
      EXPECT_TRUE(app.events.events().empty());
    }
  }
}

TEST_F(WindowCommands, LockedBroadcastCarriesTheNewValue) {
  ASSERT_TRUE(commands::set_locked(app, *state, true).ok());
  ASSERT_EQ(app.events.events().size(), 1u);
  // Checks the payload text, not just the event name, so the broadcast must be built after the new
  // value is stored.
  EXPECT_NE(app.events.events()[0].payload.find(R"("locked":true)"), std::string::npos);
}

TEST_F(WindowCommands, FailingFlagOperationAnswersItsTextAndChangesNothing) {
  for (const FlagCase& c : flag_cases()) {
    SCOPED_TRACE(c.name);
    // Installing a failure under the operation's name makes the fake refuse that call with this
    // text, which the command must return unchanged.
    character().failures[c.operation] = std::string(c.operation) + " refused by the window system";
    const ProfileStore before = settings->store_copy();
    const std::size_t undo_before = settings->undo_depth();
    for (bool value : {true, false}) {
      CommandResult r = c.run(app, *state, value);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), std::string(c.operation) + " refused by the window system");
    }
    // A refused window call must leave the store, the undo history and the event list exactly as
    // they were, so storing happens only after the operation succeeds.
    EXPECT_EQ(settings->store_copy(), before);
    EXPECT_EQ(settings->undo_depth(), undo_before);
    EXPECT_TRUE(app.events.events().empty());
  }
}

// ------------------------------------------------ missing windows

TEST_F(WindowCommands, MissingCharacterWindow) {
  // With the character window erased, all seven commands below must answer the same error text and
  // touch neither store nor events.
  app.windows.erase("character");
  const std::vector<std::pair<const char*, std::function<CommandResult()>>> calls = {
      {"launch_character", [&] { return commands::launch_character(app, *state); }},
      {"hide_character", [&] { return commands::hide_character(*state); }},
      {"set_locked", [&] { return commands::set_locked(app, *state, true); }},
      {"set_always_on_top", [&] { return commands::set_always_on_top(*state, false); }},
      {"set_click_through", [&] { return commands::set_click_through(*state, true); }},
      {"nudge_character_size", [&] { return commands::nudge_character_size(*state, true); }},
      {"nudge_character_position", [&] { return commands::nudge_character_position(*state, 10, 0); }},
  };
  const ProfileStore before = settings->store_copy();
  for (const auto& [name, call] : calls) {
    CommandResult r = call();
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error(), "Character window not found") << name;
  }
  EXPECT_EQ(settings->store_copy(), before);
  EXPECT_TRUE(app.events.events().empty());
}

TEST_F(WindowCommands, MissingEmoteWindow) {
  // The emote window is erased; reposition mode refuses, but finalizing answers null without
  // failing.
  app.windows.erase("emote");
  CommandResult r = commands::set_emote_reposition_mode(app, *state, true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Emote window not found");
  EXPECT_TRUE(app.events.events().empty());

  CommandResult f = commands::finalize_emote_window(*state);
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f.json(), "null");
}

// ------------------------------------------------ launch and hide

TEST_F(WindowCommands, LaunchShowsFocusesAndBroadcasts) {
  // Launch shows, then focuses, then broadcasts the current settings once.
  CommandResult r = commands::launch_character(app, *state);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.json(), "null");
  EXPECT_EQ(character().ops, (std::vector<std::string>{"show", "focus"}));
  EXPECT_EQ(app.events.events(), (std::vector<RecordedEvent>{settings_event()}));
}

TEST_F(WindowCommands, LaunchStopsAtTheFirstFailure) {
  // A failing `show` must stop the launch before `focus` is tried, so only "show" is recorded.
  character().failures["show"] = "cannot map the window";
  CommandResult r = commands::launch_character(app, *state);
  EXPECT_EQ(r.error(), "cannot map the window");
  EXPECT_EQ(character().ops, (std::vector<std::string>{"show"}));

  // Failures and ops are reset so the second attempt reaches `focus`; neither failed launch
  // broadcasts.
  character().failures.clear();
  character().ops.clear();
  character().failures["focus"] = "cannot focus";
  r = commands::launch_character(app, *state);
  EXPECT_EQ(r.error(), "cannot focus");
  EXPECT_EQ(character().ops, (std::vector<std::string>{"show", "focus"}));
  EXPECT_TRUE(app.events.events().empty());
}

TEST_F(WindowCommands, HideHidesWithoutBroadcast) {
  // Hiding records one "hide" op; a failing hide returns the fake's text, and no event is sent
  // either way.
  CommandResult r = commands::hide_character(*state);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(character().ops, (std::vector<std::string>{"hide"}));
  character().failures["hide"] = "cannot unmap";
  EXPECT_EQ(commands::hide_character(*state).error(), "cannot unmap");
  EXPECT_TRUE(app.events.events().empty());
}

// ------------------------------------------------ nudges

TEST(NudgedCharacterSize, GrowsAndShrinksWithEachSideClamped) {
  struct Case {
    double w, h;
    bool grow;
    LogicalSize expected;
  };
  // Grow multiplies by 1.08 and shrink by its inverse, then each side is kept within 80..2400:
  // 2300×1.08 = 2484 clamps to 2400 while 1000×1.08 = 1080 stays; 85 shrinks to about 78.7 and is
  // raised to 80.
  const Case cases[] = {
      {400, 400, true, {432, 432}},
      {2300, 1000, true, {2400, 1080}},  // one side at the limit, the other not
      {85, 85, false, {80, 80}},
      {2400, 2400, true, {2400, 2400}},
      {50, 3000, false, {80, 2400}},     // raised first, then lowered
      {432, 432, false, {432 * 0.9259259259259258, 432 * 0.9259259259259258}},
  };
  // EXPECT_EQ compares exact values, which is why the last case spells out 432 times the shrink
  // factor instead of expecting 400.
  for (const Case& c : cases) {
    EXPECT_EQ(nudged_character_size(c.w, c.h, c.grow), c.expected) << c.w << "x" << c.h;
  }
}

// Starts from a stored 2300×1000 with `locked` set; the nudge must still resize, grow to 2400×1080
// and emit nothing.
TEST_F(WindowCommands, SizeNudgeResizesFromTheStoredSizeEvenWhenLocked) {
  settings->update([](Settings& s) {
    s.characterWindow.width = 2300;
    s.characterWindow.height = 1000;
    s.characterWindow.locked = true;
  });
  character().width = 10;  // the window's own size is not consulted
  const ProfileStore before = settings->store_copy();
  CommandResult r = commands::nudge_character_size(*state, true);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(character().width, 2400);
  EXPECT_EQ(character().height, 1080);
  EXPECT_EQ(settings->store_copy(), before);  // stored only when the window reports it
  EXPECT_TRUE(app.events.events().empty());

  // A refused `set_size` returns its text as the command's error.
  character().failures["set_size"] = "size refused";
  EXPECT_EQ(commands::nudge_character_size(*state, false).error(), "size refused");
}

TEST_F(WindowCommands, PositionNudgeMovesFromTheStoredPosition) {
  // The history goes x = 100, then 500, then 700, and undo returns it to 500, so the nudge must
  // read the store after undo: 500 − 10 = 490 and 100 + 10 = 110.
  settings->update([](Settings& s) {
    s.characterWindow.x = 100;
    s.characterWindow.y = 100;
  });
  settings->update([](Settings& s) { s.characterWindow.x = 500; });
  clock->advance_ms(1000);
  settings->update([](Settings& s) { s.characterWindow.x = 700; });
  ASSERT_TRUE(settings->undo().ok());  // back to x = 500

  CommandResult r = commands::nudge_character_position(*state, -10, 10);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(character().ops, (std::vector<std::string>{"set_position 490 110"}));
  // The nudge moves the window but does not change the stored position.
  EXPECT_EQ(stored().x, 500);
  EXPECT_TRUE(app.events.events().empty());

  character().failures["set_position"] = "move refused";
  EXPECT_EQ(commands::nudge_character_position(*state, 0, 10).error(), "move refused");
}

TEST_F(WindowCommands, PositionNudgeDoesNothingWhileLockedEvenWithoutAWindow) {
  // While locked, a position nudge answers null and records no op, and it still answers null once
  // the window is erased, so the lock is checked before the window is looked up.
  settings->update([](Settings& s) { s.characterWindow.locked = true; });
  CommandResult r = commands::nudge_character_position(*state, 10, 0);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.json(), "null");
  EXPECT_TRUE(character().ops.empty());

  app.windows.erase("character");
  r = commands::nudge_character_position(*state, 10, 0);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.json(), "null");
}

TEST_F(WindowCommands, NudgeAwayFromAnEdgeSnapsBack) {
  settings->update([](Settings& s) {
    s.characterWindow.x = 0;
    s.characterWindow.y = 300;
  });
  // Installs the window handling; its ops are cleared so only the nudge and the handler's reaction
  // are recorded.
  setup_character_window(*state->windows);
  character().ops.clear();
  // A monitor at the origin, 1920×1080 at scale 1.0, puts the left edge at x = 0.
  character().monitor = std::optional<MonitorInfo>(MonitorInfo{0, 0, 1920, 1080, 1.0});

  ASSERT_TRUE(commands::nudge_character_position(*state, 10, 0).ok());
  // The platform reports the move; the handler puts the window back on the edge.
  WindowEvent moved;
  moved.kind = WindowEvent::Kind::Moved;
  moved.x = 10;
  moved.y = 300;
  // Delivering a Moved event at x = 10 runs the handler, which sets the position back to 0 300 and
  // leaves the stored x at 0.
  character().deliver(moved);
  EXPECT_EQ(character().ops, (std::vector<std::string>{"set_position 10 300", "set_position 0 300"}));
  EXPECT_EQ(stored().x, 0);
}

// ------------------------------------------------ emote window

TEST_F(WindowCommands, RepositionModeSwitchesClickThroughAndTellsThePages) {
  // Enabling reposition mode turns cursor-event ignoring off so the emote window takes input,
  // disabling turns it back on, and each call sends `emote-reposition-mode` with its value.
  ASSERT_TRUE(commands::set_emote_reposition_mode(app, *state, true).ok());
  ASSERT_TRUE(commands::set_emote_reposition_mode(app, *state, false).ok());
  EXPECT_EQ(emote().ops, (std::vector<std::string>{"set_ignore_cursor_events false",
                                                   "set_ignore_cursor_events true"}));
  EXPECT_EQ(app.events.events(),
            (std::vector<RecordedEvent>{{"emote-reposition-mode", R"({"enabled":true})"},
                                        {"emote-reposition-mode", R"({"enabled":false})"}}));

  app.events.clear();
  // When the window call fails, the error is returned and no event is sent, so the broadcast
  // follows a successful operation.
  emote().failures["set_ignore_cursor_events"] = "input shape refused";
  CommandResult r = commands::set_emote_reposition_mode(app, *state, true);
  EXPECT_EQ(r.error(), "input shape refused");
  EXPECT_TRUE(app.events.events().empty());
}

TEST_F(WindowCommands, FinalizeMakesTheEmoteWindowClickThroughAndNeverFails) {
  // Finalizing turns cursor-event ignoring on; a refusal from the window is swallowed and the
  // answer stays null without events.
  CommandResult r = commands::finalize_emote_window(*state);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(emote().ops, (std::vector<std::string>{"set_ignore_cursor_events true"}));

  emote().failures["set_ignore_cursor_events"] = "input shape refused";
  r = commands::finalize_emote_window(*state);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.json(), "null");
  EXPECT_TRUE(app.events.events().empty());
}

// ------------------------------------------------ look setters

TEST_F(WindowCommands, LookSettersStoreAndBroadcastWithoutTouchingWindows) {
  // Look setters only store and broadcast; they must record no op on either window.
  struct Case {
    const char* name;
    std::function<CommandResult()> run;
    std::function<bool(const CharacterWindowState&)> check;
  };
  // Rotation is kept within −180..180: 270 is stored as 180 and −200 as −180, while 45.5 is stored
  // as sent.
  const Case cases[] = {
      {"flip", [&] { return commands::set_flipped(app, *state, true); },
       [](const CharacterWindowState& c) { return c.flipped; }},
      {"outline", [&] { return commands::set_outline_enabled(app, *state, true); },
       [](const CharacterWindowState& c) { return c.outlineEnabled; }},
      {"rotation", [&] { return commands::set_rotation(app, *state, 45.5f); },
       [](const CharacterWindowState& c) { return c.rotationDeg == 45.5f; }},
      {"rotation above the range", [&] { return commands::set_rotation(app, *state, 270.0f); },
       [](const CharacterWindowState& c) { return c.rotationDeg == 180.0f; }},
      {"rotation below the range", [&] { return commands::set_rotation(app, *state, -200.0f); },
       [](const CharacterWindowState& c) { return c.rotationDeg == -180.0f; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Events are cleared per case, so after the loop `events()[0]` is the broadcast from the last
    // case, which carries −180.0.
    app.events.clear();
    CommandResult r = c.run();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.json(), "null");
    EXPECT_TRUE(c.check(stored()));
    EXPECT_EQ(app.events.events(), (std::vector<RecordedEvent>{settings_event()}));
  }
  EXPECT_NE(app.events.events()[0].payload.find(R"("rotationDeg":-180.0)"), std::string::npos);
  EXPECT_TRUE(character().ops.empty());
  EXPECT_TRUE(emote().ops.empty());
}

}  // namespace
}  // namespace gk
