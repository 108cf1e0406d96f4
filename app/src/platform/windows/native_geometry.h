// Where a frameless window's native X11 window stands on the screen and how
// large it is, shown or hidden, as the X server and the window manager tell
// it; and the requests that move it, resize it and hold it at a size.
//
// How X11 and the window manager report a window (ICCCM 4.1.5):
// - A window manager puts each window it manages into a frame of its own (it
//   reparents it). The window's own ConfigureNotify events then give its
//   place inside the frame, not on the screen. The window manager moves the
//   frame, and tells the window of a move by a synthetic ConfigureNotify, one
//   it sends itself, which holds the window's place on the screen.
// - A framed window's ConfigureWindow requests go to the window manager,
//   which answers each in turn: with a real ConfigureNotify when the size
//   changed, with a synthetic one when it only moved the window or changed
//   nothing. A window manager that resizes and moves the window at once may
//   send the real one alone, and move its frame before or after.
// - So a ConfigureWindow that changes nothing (border width 0) asks the
//   window manager where the window stands; below it is a "place query".
//   Its answer is also what Qt goes by for the window's place, which window
//   manager moves and resizes start from.
//
// The state, and what holds of it between calls (all of it main thread):
// - `followed_` is the native window the rest describes. Qt may replace a
//   window's native window; the first call with the new one asks the X
//   server afresh, and the replacement callback hears where it stands.
// - `geometry_` is set once the X server has told where `followed_` stands.
//   Its size is always the window's own. Its place is on the screen, and it
//   is right unless `position_unsure_`.
// - `on_root_`: the window is a direct child of the root window (not managed,
//   or withdrawn), so its own events give screen places. Otherwise `frame_`
//   is its top-level ancestor, the frame, whose own ConfigureNotify events
//   are selected here as well.
// - `mapped_`: the window is mapped, as its own MapNotify and UnmapNotify
//   tell.
// - `position_unsure_` is set only while the window is framed and mapped,
//   when something may have moved it on the screen with no event giving its
//   place: a resize inside the frame, a map, a move of the frame.
//   `read_unsure_position` then reads the place from the X server and sends a
//   place query.
// - `requested_size_` is the size last asked for, until the window manager
//   has answered it (`answer_size_request` says when).
// - `held_size_` is set exactly while the window may not be resized: the
//   minimum and maximum of its WM_NORMAL_HINTS name it, and are written again
//   whenever Qt rewrites the hints.
// - `unanswered_moves_` counts the moves and place queries of the framed
//   window that the window manager has not answered yet, each answered by
//   one synthetic ConfigureNotify: an estimate, started afresh whenever the
//   window leaves its frame or is unmapped.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <functional>
#include <optional>

#include "windows/size_hints.h"

namespace gk {

// A native window and the connection it lives on.
struct NativeWindow {
  xcb_connection_t* connection = nullptr;
  xcb_window_t id = XCB_WINDOW_NONE;
};

// A window's outer position and inner size in physical pixels.
struct PhysicalGeometry {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

class NativeGeometry {
 public:
  // Called with where a native window that replaced the one followed stands,
  // when it is first read: no move of the user's.
  void on_replaced(std::function<void(const PhysicalGeometry&)> callback) { on_replaced_ = std::move(callback); }

  // The geometry of `native` as known, none when the X server cannot tell.
  std::optional<PhysicalGeometry> geometry(const NativeWindow& native);
  // The same with the size last asked for, while the window manager has not
  // answered it.
  std::optional<PhysicalGeometry> geometry_as_asked(const NativeWindow& native);
  // The root window of the window's screen (none until it was first read).
  xcb_window_t root() const { return root_; }

  // Asks for the window's place on the screen.
  void move(const NativeWindow& native, std::int32_t x, std::int32_t y);
  // Asks for a new size, which counts as the window's size until answered.
  void resize(const NativeWindow& native, PhysicalSize size);
  // Holds the window at `size` (its size limits), or lets it go.
  void hold_size(const NativeWindow& native, PhysicalSize size);
  void release_size(const NativeWindow& native);

  // Whether an X event of this kind can concern the window's geometry (a
  // quick test before finding the native window for every event).
  static bool may_concern(const xcb_generic_event_t& event);
  // Takes one X event. True when the window's geometry may have changed, to
  // be read once the queued events are handled.
  bool handle_event(const NativeWindow& native, const xcb_generic_event_t& event);

  // When the place of the framed window is unsure, reads it from the X
  // server and sends a place query.
  void read_unsure_position(const NativeWindow& native);

 private:
  struct SizeRequest {
    PhysicalSize size;
    std::uint32_t sequence = 0;  // of the ConfigureWindow that asked for it
    // Moves of the framed window that the window manager had yet to answer
    // when the size was asked for.
    unsigned int moves_before = 0;
  };

  bool follow(const NativeWindow& native);
  bool follow_event(const NativeWindow& native);
  void watch_frame(const NativeWindow& native, xcb_window_t parent);
  void answer_size_request(const NativeWindow& native, const xcb_configure_notify_event_t& e,
                           std::uint32_t sequence, bool synthetic);
  bool handle_configure(const NativeWindow& native, const xcb_configure_notify_event_t& e, std::uint32_t sequence,
                        bool synthetic);

  std::function<void(const PhysicalGeometry&)> on_replaced_;
  xcb_window_t followed_ = XCB_WINDOW_NONE;
  std::optional<PhysicalGeometry> geometry_;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  bool on_root_ = true;
  xcb_window_t frame_ = XCB_WINDOW_NONE;
  bool mapped_ = false;
  bool position_unsure_ = false;
  std::optional<SizeRequest> requested_size_;
  std::optional<PhysicalSize> held_size_;
  unsigned int unanswered_moves_ = 0;
};

}  // namespace gk
