// The fifteen bindings and the emote lookup by digit.
#include <gtest/gtest.h>

#include "hotkeys/shortcuts.h"

namespace gk {
namespace {

TEST(Shortcuts, BuildGivesTheFifteenBindingsInRegistrationOrder) {
  // Both the order and the digits are checked: emote_hotkeys[i] has digit i + 1 and the shortcut
  // at position 6 + i of the list.
  const ShortcutSet set = ShortcutSet::build();
  const std::vector<Shortcut> expected = {
      {Modifier::Ctrl, Key::Equal},     {Modifier::Ctrl, Key::Minus},     {Modifier::Ctrl, Key::ArrowUp},
      {Modifier::Ctrl, Key::ArrowDown}, {Modifier::Ctrl, Key::ArrowLeft}, {Modifier::Ctrl, Key::ArrowRight},
      {Modifier::Alt, Key::Digit1},     {Modifier::Alt, Key::Digit2},     {Modifier::Alt, Key::Digit3},
      {Modifier::Alt, Key::Digit4},     {Modifier::Alt, Key::Digit5},     {Modifier::Alt, Key::Digit6},
      {Modifier::Alt, Key::Digit7},     {Modifier::Alt, Key::Digit8},     {Modifier::Alt, Key::Digit9},
  };
  EXPECT_EQ(set.registration_order(), expected);
  ASSERT_EQ(set.emote_hotkeys.size(), 9u);
  for (std::size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(set.emote_hotkeys[i].digit, i + 1);
    EXPECT_EQ(set.emote_hotkeys[i].shortcut, expected[6 + i]);
  }
  EXPECT_EQ(set.move_left, expected[4]);
}

// Builds an emote with only an id, a digit and frames set.
Emote emote(const char* id, std::optional<std::uint8_t> digit, std::vector<std::string> frames = {}) {
  Emote e;
  e.id = id;
  e.hotkeyDigit = digit;
  e.framePaths = std::move(frames);
  return e;
}

TEST(Shortcuts, FindEmoteByHotkeyTakesTheFirstWithTheDigit) {
  // The lookup takes the first match in list order whatever its frames, so "three-empty" wins over
  // "three-full". Digits 0 and 10 still match here, though no shortcut sends them. 4 and 255 match
  // nothing, and neither does an empty list.
  const std::vector<Emote> emotes = {emote("none", std::nullopt), emote("zero", 0), emote("three-empty", 3),
                                     emote("three-full", 3, {"/a.png"}), emote("ten", 10), emote("nine", 9)};
  const struct {
    std::uint8_t digit;
    const char* id;  // nullptr: none
  } cases[] = {{3, "three-empty"}, {9, "nine"}, {0, "zero"}, {10, "ten"}, {4, nullptr}, {255, nullptr}};
  for (const auto& c : cases) {
    const auto found = find_emote_by_hotkey(emotes, c.digit);
    if (c.id) {
      ASSERT_TRUE(found.has_value()) << int(c.digit);
      EXPECT_EQ(found->id, c.id);
    } else {
      EXPECT_FALSE(found.has_value()) << int(c.digit);
    }
  }
  EXPECT_FALSE(find_emote_by_hotkey({}, 1).has_value());
}

}  // namespace
}  // namespace gk
