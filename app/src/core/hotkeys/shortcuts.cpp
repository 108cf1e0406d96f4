/*
 * Builds the fixed binding set: Alt with the digits 1 to 9 for emotes, and Ctrl with =, - and the
 * four arrows for grow, shrink and the moves. Also lists the bindings in registration order and
 * finds the emote bound to a digit.
 */
#include "hotkeys/shortcuts.h"

namespace gk {

ShortcutSet ShortcutSet::build() {
  ShortcutSet set;
  static constexpr Key kDigits[] = {Key::Digit1, Key::Digit2, Key::Digit3, Key::Digit4, Key::Digit5,
                                    Key::Digit6, Key::Digit7, Key::Digit8, Key::Digit9};
  for (std::uint8_t digit = 1; digit <= 9; ++digit) {
    // digit - 1 indexes kDigits, so digit 3 pairs with Key::Digit3.
    set.emote_hotkeys.push_back(EmoteHotkey{digit, Shortcut{Modifier::Alt, kDigits[digit - 1]}});
  }
  set.grow = {Modifier::Ctrl, Key::Equal};
  set.shrink = {Modifier::Ctrl, Key::Minus};
  set.move_up = {Modifier::Ctrl, Key::ArrowUp};
  set.move_down = {Modifier::Ctrl, Key::ArrowDown};
  set.move_left = {Modifier::Ctrl, Key::ArrowLeft};
  set.move_right = {Modifier::Ctrl, Key::ArrowRight};
  return set;
}

std::vector<Shortcut> ShortcutSet::registration_order() const {
  // The six window bindings come first, then the nine emote bindings in digit order.
  std::vector<Shortcut> order = {grow, shrink, move_up, move_down, move_left, move_right};
  for (const auto& hotkey : emote_hotkeys) order.push_back(hotkey.shortcut);
  return order;
}

std::optional<Emote> find_emote_by_hotkey(const std::vector<Emote>& emotes, std::uint8_t digit) {
  for (const auto& emote : emotes) {
    // Emotes without a hotkeyDigit never match. When two emotes share a digit, the earlier one in
    // the list wins.
    if (emote.hotkeyDigit && *emote.hotkeyDigit == digit) return emote;
  }
  return std::nullopt;
}

}  // namespace gk
