// What a global hotkey press does: window nudges for the Ctrl keys, the first
// emote with the digit for Alt+digit, nothing on release.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "commands/hotkey_actions.h"
#include "store/settings_manager.h"
#include "support/fakes.h"
#include "windows/window_manager.h"

namespace gk {
namespace {

using test::FakeApp;
using test::RecordedEvent;
using test::TempDir;

// Each test gets settings loaded from an empty temporary folder, with clocks under the test's
// control, and an error callback that drops its messages. AppState is filled with the settings and
// a WindowManager on the same settings before app.manage(), so the handlers only ever see it
// complete.
class HotkeyActions : public ::testing::Test {
 protected:
  void SetUp() override {
    settings = SettingsManager::load(dir.path(), mono, wall, [](const std::string&) {});
    app.add_window("character");
    auto s = std::make_shared<AppState>();
    s->settings = settings;
    s->windows = std::make_shared<WindowManager>(app, settings);
    app.manage(s);
  }

  // Advances the wall clock by one, then creates the emote and sets its digit, its duration (1500
  // ms by default) and its frames in the order given; returns the new emote's id.
  std::string add_emote(std::optional<std::uint8_t> digit, std::vector<std::string> frames, std::uint32_t ms = 1500) {
    wall->now += 1;
    const Emote e = settings->add_emote();
    settings->set_emote_hotkey(e.id, digit);
    settings->set_emote_duration(e.id, ms);
    for (const auto& f : frames) settings->append_emote_frame(e.id, f);
    return e.id;
  }
  // Both helpers pass the same ShortcutSet that the test reads its shortcuts from.
  void press(const Shortcut& s) { handle_global_shortcut(app, shortcuts, s, KeyState::Pressed); }
  void release(const Shortcut& s) { handle_global_shortcut(app, shortcuts, s, KeyState::Released); }
  // Each operation on the character window is recorded as text, such as "set_position 100 190".
  std::vector<std::string>& ops() { return app.fake_window("character")->ops; }

  TempDir dir;
  std::shared_ptr<test::FakeMonotonicClock> mono = std::make_shared<test::FakeMonotonicClock>();
  std::shared_ptr<test::FakeWallClock> wall = std::make_shared<test::FakeWallClock>();
  FakeApp app;
  std::shared_ptr<SettingsManager> settings;
  const ShortcutSet shortcuts = ShortcutSet::build();
};

TEST_F(HotkeyActions, CtrlKeysNudgeTheCharacterWindow) {
  // From (100, 200), each arrow moves the window 10 pixels: up gives y 190, left gives x 90.
  settings->store_character_position(100, 200);
  settings->store_character_size(400, 400);
  const struct {
    Shortcut shortcut;
    const char* op;
  } cases[] = {
      {shortcuts.move_up, "set_position 100 190"},   {shortcuts.move_down, "set_position 100 210"},
      {shortcuts.move_left, "set_position 90 200"},  {shortcuts.move_right, "set_position 110 200"},
  };
  for (const auto& c : cases) {
    ops().clear();
    press(c.shortcut);
    EXPECT_EQ(ops(), std::vector<std::string>{c.op});
  }
  // The resize step itself belongs to the window commands; here only its direction.
  for (const auto& [shortcut, grows] : {std::pair{shortcuts.grow, true}, std::pair{shortcuts.shrink, false}}) {
    ops().clear();
    press(shortcut);
    ASSERT_EQ(ops().size(), 1u);
    // rfind with position 0 tests the prefix; substr(9) skips "set_size " so stod reads the width,
    // which must be above 400 for grow and below it for shrink.
    ASSERT_EQ(ops()[0].rfind("set_size ", 0), 0u) << ops()[0];
    const double width = std::stod(ops()[0].substr(9));
    EXPECT_EQ(width > 400, grows) << ops()[0];
  }
  EXPECT_TRUE(app.events.events().empty());  // nudges broadcast nothing
}

TEST_F(HotkeyActions, LockedWindowResizesButDoesNotMove) {
  // Locking stops all four moves but not the resize.
  settings->set_locked(true);
  for (const Shortcut& s : {shortcuts.move_up, shortcuts.move_down, shortcuts.move_left, shortcuts.move_right}) press(s);
  EXPECT_TRUE(ops().empty());
  press(shortcuts.grow);
  ASSERT_EQ(ops().size(), 1u);
  EXPECT_EQ(ops()[0].rfind("set_size", 0), 0u);
}

TEST_F(HotkeyActions, ReleasesDoNothing) {
  // A release does nothing for any kind of key, even for Alt+3 (emote_hotkeys[2]) with an emote
  // bound to 3.
  add_emote(3, {"/a.png"});
  release(shortcuts.move_up);
  release(shortcuts.grow);
  release(shortcuts.emote_hotkeys[2].shortcut);
  EXPECT_TRUE(ops().empty());
  EXPECT_TRUE(app.events.events().empty());
}

TEST_F(HotkeyActions, AltDigitFiresTheFirstEmoteWithThatDigit) {
  add_emote(0, {"/zero.png"});
  add_emote(10, {"/ten.png"});
  add_emote(3, {"/first.png", "/second.png"}, 900);
  add_emote(3, {"/later.png"});
  add_emote(5, {});
  add_emote(5, {"/five-later.png"});

  // emote_hotkeys[i] is Alt+(i+1). Of the two emotes on 3, the earlier one plays, and its frames
  // and 900 ms appear in the event.
  press(shortcuts.emote_hotkeys[2].shortcut);  // Alt+3
  EXPECT_EQ(app.events.events(),
            (std::vector<RecordedEvent>{
                {"emote-triggered", R"({"framePaths":["/first.png","/second.png"],"durationMs":900})"}}));

  // The first emote with 5 has no frames: nothing plays, the later one is not tried.
  // No emote uses 4; digits 0 and 10 are never bound.
  app.events.clear();
  // Presses Alt+1 to Alt+9 except Alt+3; none of them may broadcast or move the window.
  for (std::size_t i = 0; i < 9; ++i) {
    if (i != 2) press(shortcuts.emote_hotkeys[i].shortcut);
  }
  EXPECT_TRUE(app.events.events().empty());
  EXPECT_TRUE(ops().empty());
}

TEST_F(HotkeyActions, DigitChangesTakeEffectAtTheNextPress) {
  const std::string id = add_emote(std::nullopt, {"/a.png"});
  // emote_hotkeys[6] is Alt+7. The digit is looked up again at each press, so the emote is found
  // only after set_emote_hotkey.
  press(shortcuts.emote_hotkeys[6].shortcut);
  EXPECT_TRUE(app.events.events().empty());
  settings->set_emote_hotkey(id, 7);
  press(shortcuts.emote_hotkeys[6].shortcut);
  EXPECT_EQ(app.events.names(), std::vector<std::string>{"emote-triggered"});
}

// app.manage() is never called, so every registered shortcut and a direct trigger_emote_by_hotkey
// must pass without effect.
TEST(HotkeyActionsWithoutState, PressesBeforeTheStateIsRegisteredAreIgnored) {
  FakeApp app;
  app.add_window("character");
  const ShortcutSet shortcuts = ShortcutSet::build();
  for (const Shortcut& s : shortcuts.registration_order()) handle_global_shortcut(app, shortcuts, s, KeyState::Pressed);
  trigger_emote_by_hotkey(app, 1);
  EXPECT_TRUE(app.fake_window("character")->ops.empty());
  EXPECT_TRUE(app.events.events().empty());
}

TEST_F(HotkeyActions, MissingWindowErrorsGoNowhere) {
  // With no windows at all, presses must neither broadcast an error nor throw.
  app.windows.clear();
  press(shortcuts.grow);
  press(shortcuts.move_up);
  EXPECT_TRUE(app.events.events().empty());
}

}  // namespace
}  // namespace gk
