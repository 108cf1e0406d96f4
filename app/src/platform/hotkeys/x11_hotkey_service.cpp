#include "hotkeys/x11_hotkey_service.h"

#include <QObject>
#include <QSocketNotifier>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace gk {
namespace {

constexpr xcb_keysym_t kKeysymAltL = 0xffe9;
constexpr xcb_keysym_t kKeysymAltR = 0xffea;
constexpr xcb_keysym_t kKeysymNumLock = 0xff7f;

// The main-block keys are bound by their place on the keyboard, whatever
// the layout prints on them: X keycodes are the kernel's scan codes plus 8,
// and the top row (1 to 9, then - and =) has the same codes under both the
// evdev and the older xfree86 keycode sets. On a German layout, for example,
// Ctrl+Equal is the key right of ß, not Shift+0 where "=" is printed.
std::optional<xcb_keycode_t> physical_keycode(Key key) {
  switch (key) {
    case Key::Digit1: return 10;
    case Key::Digit2: return 11;
    case Key::Digit3: return 12;
    case Key::Digit4: return 13;
    case Key::Digit5: return 14;
    case Key::Digit6: return 15;
    case Key::Digit7: return 16;
    case Key::Digit8: return 17;
    case Key::Digit9: return 18;
    case Key::Minus: return 20;
    case Key::Equal: return 21;
    default: return std::nullopt;
  }
}

// The cursor keys carry the same symbol on every layout, while their codes
// differ between keycode sets, so they are found by symbol.
xcb_keysym_t arrow_keysym(Key key) {
  switch (key) {
    case Key::ArrowUp: return 0xff52;
    case Key::ArrowDown: return 0xff54;
    case Key::ArrowLeft: return 0xff51;
    case Key::ArrowRight: return 0xff53;
    default: return 0;
  }
}

struct XcbFree {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using XcbPtr = std::unique_ptr<T, XcbFree>;

class X11HotkeyService final : public GlobalHotkeyService {
 public:
  X11HotkeyService() {
    connection_ = xcb_connect(nullptr, nullptr);
    if (!connection_ || xcb_connection_has_error(connection_)) {
      close();
      return;
    }
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    root_ = xcb_setup_roots_iterator(setup).data->root;
    symbols_ = xcb_key_symbols_alloc(connection_);
    find_modifier_masks();
    notifier_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection_), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { read_events(); });
  }

  ~X11HotkeyService() override { close(); }

  void set_handler(std::function<void(const Shortcut&, KeyState)> handler) override { handler_ = std::move(handler); }

  // Grabs every keycode of the key with the modifier, also with Caps Lock,
  // Num Lock and both, so that lock keys do not break the hotkey. Fails when
  // the plain grab is refused (another client holds it).
  Status register_shortcut(const Shortcut& shortcut) override {
    if (!connection_) return Status::failure("no X display");
    const std::uint16_t base =
        shortcut.modifier == Modifier::Ctrl ? static_cast<std::uint16_t>(XCB_MOD_MASK_CONTROL) : alt_mask_;
    std::vector<xcb_keycode_t> keycodes;
    if (const auto physical = physical_keycode(shortcut.key)) {
      keycodes.push_back(*physical);
    } else {
      XcbPtr<xcb_keycode_t> codes(xcb_key_symbols_get_keycode(symbols_, arrow_keysym(shortcut.key)));
      for (const xcb_keycode_t* code = codes.get(); code && *code != XCB_NO_SYMBOL; ++code) keycodes.push_back(*code);
    }
    if (keycodes.empty()) return Status::failure("key not on this keyboard");
    bool any = false;
    for (const xcb_keycode_t code : keycodes) {
      if (!grab(code, base)) continue;
      any = true;
      for (std::uint16_t locks : lock_variants()) {
        if (locks != 0) (void)grab(code, static_cast<std::uint16_t>(base | locks));
      }
      bindings_[{code, base}] = shortcut;
    }
    xcb_flush(connection_);
    read_events();
    return any ? Status::success() : Status::failure("hotkey is held by another program");
  }

 private:
  bool grab(xcb_keycode_t code, std::uint16_t modifiers) {
    const auto cookie = xcb_grab_key_checked(connection_, 1, root_, modifiers, code, XCB_GRAB_MODE_ASYNC,
                                             XCB_GRAB_MODE_ASYNC);
    XcbPtr<xcb_generic_error_t> error(xcb_request_check(connection_, cookie));
    return !error;
  }

  std::vector<std::uint16_t> lock_variants() const {
    std::vector<std::uint16_t> v = {0, XCB_MOD_MASK_LOCK};
    if (num_lock_mask_) {
      v.push_back(num_lock_mask_);
      v.push_back(static_cast<std::uint16_t>(num_lock_mask_ | XCB_MOD_MASK_LOCK));
    }
    return v;
  }

  // Which modifier bits carry Alt and Num Lock on this keyboard.
  void find_modifier_masks() {
    XcbPtr<xcb_get_modifier_mapping_reply_t> reply(
        xcb_get_modifier_mapping_reply(connection_, xcb_get_modifier_mapping(connection_), nullptr));
    if (!reply) return;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply.get());
    const int per = reply->keycodes_per_modifier;
    for (int mod = 0; mod < 8; ++mod) {
      for (int i = 0; i < per; ++i) {
        const xcb_keycode_t code = codes[mod * per + i];
        if (code == 0) continue;
        for (int col = 0; col < 4; ++col) {
          const xcb_keysym_t sym = xcb_key_symbols_get_keysym(symbols_, code, col);
          const auto mask = static_cast<std::uint16_t>(1u << mod);
          if (sym == kKeysymNumLock) num_lock_mask_ = mask;
          if ((sym == kKeysymAltL || sym == kKeysymAltR) && mod >= 3) alt_mask_ = mask;
        }
      }
    }
  }

  // Main thread. Reads every waiting event. X auto-repeat shows up as a
  // release immediately followed by a press of the same key with the same
  // time stamp (or as a second press while the key is down); both are
  // dropped so that holding a hotkey gives one press and one release.
  void read_events() {
    if (!connection_) return;
    std::vector<XcbPtr<xcb_generic_event_t>> events;
    while (xcb_generic_event_t* ev = xcb_poll_for_event(connection_)) events.emplace_back(ev);
    if (xcb_connection_has_error(connection_)) {
      close();
      return;
    }
    for (std::size_t i = 0; i < events.size(); ++i) {
      const std::uint8_t type = events[i]->response_type & 0x7f;
      if (type == XCB_KEY_RELEASE) {
        const auto* release = reinterpret_cast<const xcb_key_release_event_t*>(events[i].get());
        if (i + 1 < events.size() && (events[i + 1]->response_type & 0x7f) == XCB_KEY_PRESS) {
          const auto* next = reinterpret_cast<const xcb_key_press_event_t*>(events[i + 1].get());
          if (next->detail == release->detail && next->time == release->time) {
            ++i;  // auto-repeat pair
            continue;
          }
        }
        on_release(*release);
      } else if (type == XCB_KEY_PRESS) {
        on_press(*reinterpret_cast<const xcb_key_press_event_t*>(events[i].get()));
      }
    }
  }

  void on_press(const xcb_key_press_event_t& ev) {
    if (held_.count(ev.detail)) return;  // repeat while held
    const auto last = last_release_time_.find(ev.detail);
    if (last != last_release_time_.end() && last->second == ev.time) return;  // repeat split across reads
    // Only the eight modifier bits count: a mouse button held down (the
    // button bits above them) does not stop a hotkey.
    const auto mods = static_cast<std::uint16_t>(ev.state & 0xff & ~(XCB_MOD_MASK_LOCK | num_lock_mask_));
    const auto binding = bindings_.find({ev.detail, mods});
    if (binding == bindings_.end()) return;
    held_[ev.detail] = binding->second;
    if (handler_) handler_(binding->second, KeyState::Pressed);
  }

  void on_release(const xcb_key_release_event_t& ev) {
    last_release_time_[ev.detail] = ev.time;
    const auto held = held_.find(ev.detail);
    if (held == held_.end()) return;
    const Shortcut shortcut = held->second;
    held_.erase(held);
    if (handler_) handler_(shortcut, KeyState::Released);
  }

  // May run inside the notifier's own signal: the notifier is deleted later.
  void close() {
    if (notifier_) {
      notifier_->setEnabled(false);
      notifier_.release()->deleteLater();
    }
    if (symbols_) xcb_key_symbols_free(symbols_);
    symbols_ = nullptr;
    if (connection_) xcb_disconnect(connection_);
    connection_ = nullptr;
  }

  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_key_symbols_t* symbols_ = nullptr;
  std::uint16_t alt_mask_ = XCB_MOD_MASK_1;
  std::uint16_t num_lock_mask_ = 0;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::function<void(const Shortcut&, KeyState)> handler_;
  std::map<std::pair<xcb_keycode_t, std::uint16_t>, Shortcut> bindings_;
  std::map<xcb_keycode_t, Shortcut> held_;
  std::map<xcb_keycode_t, xcb_timestamp_t> last_release_time_;
};

}  // namespace

std::unique_ptr<gk::GlobalHotkeyService> make_x11_hotkey_service() { return std::make_unique<X11HotkeyService>(); }

}  // namespace gk
