// The fifteen global hotkey bindings and the service that grabs them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "common/result.h"
#include "store/settings_records.h"

namespace gk {

enum class Modifier { Ctrl, Alt };
// Physical keys: the main-block = and -, the cursor keys, the top-row digits.
enum class Key { Equal, Minus, ArrowUp, ArrowDown, ArrowLeft, ArrowRight,
                 Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9 };

struct Shortcut {
  Modifier modifier = Modifier::Ctrl;
  Key key = Key::Equal;
  bool operator==(const Shortcut&) const = default;
};

enum class KeyState { Pressed, Released };

struct EmoteHotkey {
  std::uint8_t digit = 1;
  Shortcut shortcut;
};

struct ShortcutSet {
  std::vector<EmoteHotkey> emote_hotkeys;
  Shortcut grow, shrink, move_up, move_down, move_left, move_right;

  static ShortcutSet build();
  // grow, shrink, the four moves, then Alt+Digit1 to Alt+Digit9.
  std::vector<Shortcut> registration_order() const;
};

// First emote of the list whose hotkeyDigit is set and equals `digit`.
std::optional<Emote> find_emote_by_hotkey(const std::vector<Emote>& emotes, std::uint8_t digit);

// System-wide shortcuts. Registration and press reports happen on the main
// thread; each press or release of a registered shortcut goes to the handler.
class GlobalHotkeyService {
 public:
  virtual ~GlobalHotkeyService() = default;
  virtual void set_handler(std::function<void(const Shortcut&, KeyState)> handler) = 0;
  virtual Status register_shortcut(const Shortcut& shortcut) = 0;
};

}  // namespace gk
