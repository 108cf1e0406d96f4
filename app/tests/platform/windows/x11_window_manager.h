// A window manager that a test plays by hand, on its own connection to the X
// server: it takes the requests the program's windows send (map, configure),
// and answers each only when the test says so, the way ICCCM asks a
// reparenting window manager to. So what a real window manager does only now
// and then under load (answering late, moving its frame without a word to the
// window) happens here every time, in the order the test chooses.
//
// Main thread only. Every wait runs Qt's event loop too, so that the
// program's side goes on while the test waits; every wait is bounded.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace gk::x11test {

using Size = std::pair<std::uint32_t, std::uint32_t>;
using Point = std::pair<std::int32_t, std::int32_t>;

// Runs Qt's event loop until `done` holds; false when `limit` passed first.
bool run_qt_until(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

// A ConfigureRequest as the window manager received it.
struct ConfigureRequest {
  xcb_window_t window = XCB_WINDOW_NONE;
  std::uint16_t mask = 0;  // XCB_CONFIG_WINDOW_*
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool moves() const { return mask & (XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y); }
  bool resizes() const { return mask & (XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT); }
};

// The minimum and maximum of a window's WM_NORMAL_HINTS (none when unset).
struct SizeLimits {
  std::optional<Size> min;
  std::optional<Size> max;
};

class ScriptedWindowManager {
 public:
  // Connects to $DISPLAY and takes the root window's substructure
  // redirection; `error()` tells why when that failed.
  ScriptedWindowManager();
  ~ScriptedWindowManager();
  ScriptedWindowManager(const ScriptedWindowManager&) = delete;
  ScriptedWindowManager& operator=(const ScriptedWindowManager&) = delete;

  const std::string& error() const { return error_; }
  xcb_window_t root() const { return root_; }

  // Sizes the window manager gives are rounded down to a multiple of this
  // step (1: as asked), as one that honours resize increments does.
  void set_size_step(std::uint32_t step) { size_step_ = step; }

  // The next map request of `window` (any window when none), waited for.
  std::optional<xcb_window_t> wait_for_map_request(xcb_window_t window = XCB_WINDOW_NONE);
  // Puts `window` in a new frame at (x, y) on the screen and maps both; the
  // window gets a ReparentNotify and a MapNotify, nothing about the frame's
  // place.
  void manage(xcb_window_t window, std::int32_t x, std::int32_t y);

  // The configure requests of `window` taken so far and not yet answered,
  // after waiting until they are `enough`, or until there are at least
  // `count`.
  std::vector<ConfigureRequest> wait_for_configure_requests(
      xcb_window_t window, const std::function<bool(const std::vector<ConfigureRequest>&)>& enough);
  std::vector<ConfigureRequest> wait_for_configure_requests(xcb_window_t window, std::size_t count = 1);
  // Answers the oldest configure request of `window`: a framed window is
  // moved by its frame and resized within its size hints, and told of a move
  // or of no change by a synthetic ConfigureNotify (ICCCM 4.1.5); a window
  // without a frame is configured as asked.
  ConfigureRequest answer_next(xcb_window_t window);
  // Answers every request taken, of every window, until none comes in while
  // the program catches up.
  void answer_all();

  // As a drag of the frame's border would: the window and its frame take a
  // new size (the window learns of it from the X server itself).
  void resize(xcb_window_t window, std::uint32_t width, std::uint32_t height);
  // Moves the frame of `window` and tells the window nothing.
  void move_frame(xcb_window_t window, std::int32_t x, std::int32_t y);

  // Returns once Qt has handled every event the X server has sent it so
  // far, and the work that queued; false on time-out.
  bool catch_up(xcb_window_t window);

  // Where the window stands on the screen and its size, from the X server.
  Point position_of(xcb_window_t window);
  Size size_of(xcb_window_t window);
  SizeLimits size_limits_of(xcb_window_t window);
  // _NET_WM_MOVERESIZE messages received: where the window's owner says the
  // pointer was pressed, on the screen.
  const std::vector<Point>& move_resize_presses() const { return move_resize_presses_; }

  // Says that this window manager supports _NET_WM_MOVERESIZE (in the root
  // window's _NET_SUPPORTED), before Qt starts.
  static void advertise_move_resize(xcb_connection_t* connection);

 private:
  struct Frame {
    xcb_window_t id = XCB_WINDOW_NONE;
    Point position;
  };

  void take_events(int wait_ms);
  void send_synthetic_configure(xcb_window_t window);
  Size within_limits(xcb_window_t window, Size size);

  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  std::string error_;
  std::uint32_t size_step_ = 1;
  std::deque<xcb_window_t> map_requests_;
  std::deque<ConfigureRequest> configure_requests_;
  std::map<xcb_window_t, Frame> frames_;  // by the window they hold
  std::vector<Point> move_resize_presses_;
  xcb_atom_t marker_ = XCB_ATOM_NONE;
  xcb_atom_t move_resize_ = XCB_ATOM_NONE;
  std::uint32_t markers_sent_ = 0;
};

// Counts the marker property changes that reach Qt; installed by the test.
std::uint32_t markers_seen();
void install_marker_filter(xcb_atom_t marker);

}  // namespace gk::x11test
