/*
 * Runs the hand-driven window manager on its own xcb connection: `take_events` drains that
 * connection into queues of map requests, configure requests and `_NET_WM_MOVERESIZE` presses, and
 * nothing is answered until the test calls `manage`, `answer_next` or `answer_all`. `frames_`,
 * keyed by the client window, decides how a request is answered: a framed window is moved through
 * its frame and sized within its `WM_NORMAL_HINTS` limits, while an unframed one is configured as
 * asked. Every wait goes through `run_qt_until`, so Qt keeps handling the program's side
 * meanwhile. `catch_up` syncs with Qt by changing a marker property and waiting for the
 * process-wide native filter that the constructor installs to count the PropertyNotify.
 */
#include "x11_window_manager.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace gk::x11test {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kWait{5000};

// Marker PropertyNotify events Qt has handed to the filter; only grows, and `catch_up` waits for
// it to pass a target taken before each change.
std::uint32_t g_markers_seen = 0;

class MarkerFilter final : public QAbstractNativeEventFilter {
 public:
  explicit MarkerFilter(xcb_atom_t marker) : marker_(marker) {}
  // Always answers false so Qt still handles every event; masking with 0x7f drops the bit that
  // marks events sent with SendEvent, so synthetic notifies count too.
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t" || message == nullptr) return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY &&
        reinterpret_cast<const xcb_property_notify_event_t*>(event)->atom == marker_) {
      ++g_markers_seen;
    }
    return false;
  }

 private:
  xcb_atom_t marker_;
};

// A round trip with only_if_exists 0, so the atom is created when absent; a failed reply gives
// XCB_ATOM_NONE.
xcb_atom_t intern(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return atom;
}

constexpr const char* kMarker = "GK_TEST_MARKER";

}  // namespace

std::uint32_t markers_seen() { return g_markers_seen; }

void install_marker_filter(xcb_atom_t marker) {
  // Installed at most once per process: a later call with another atom keeps the first filter, and
  // the filter is never removed.
  static MarkerFilter* filter = nullptr;
  if (filter) return;
  filter = new MarkerFilter(marker);
  QCoreApplication::instance()->installNativeEventFilter(filter);
}

// `done` is checked before the deadline, so a condition that already holds returns true even with
// a zero limit; each round sends posted events, processes events for up to 5 ms and pauses 1 ms.
bool run_qt_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    poll(nullptr, 0, 1);  // the poll's pace, not a wait for anything
  }
  return true;
}

ScriptedWindowManager::ScriptedWindowManager() {
  c_ = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c_)) {
    error_ = "cannot connect to the X server";
    return;
  }
  root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
  // Only one client at a time may select SUBSTRUCTURE_REDIRECT on the root, so the checked
  // request's error means another window manager holds it.
  const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  if (xcb_generic_error_t* e =
          xcb_request_check(c_, xcb_change_window_attributes_checked(c_, root_, XCB_CW_EVENT_MASK, &mask))) {
    std::free(e);
    error_ = "another window manager runs on this display";
    return;
  }
  marker_ = intern(c_, kMarker);
  move_resize_ = intern(c_, "_NET_WM_MOVERESIZE");
  install_marker_filter(marker_);
}

ScriptedWindowManager::~ScriptedWindowManager() {
  if (!c_) return;
  // Frames are destroyed and the requests flushed before the connection closes.
  for (const auto& [window, frame] : frames_) xcb_destroy_window(c_, frame.id);
  xcb_flush(c_);
  xcb_disconnect(c_);
}

// Static, on the caller's connection: replaces `_NET_SUPPORTED` with this one atom, and the
// input-focus round trip returns only after the server has handled the change, since requests on a
// connection are handled in order.
void ScriptedWindowManager::advertise_move_resize(xcb_connection_t* c) {
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const xcb_atom_t supported[] = {intern(c, "_NET_WM_MOVERESIZE")};
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, intern(c, "_NET_SUPPORTED"), XCB_ATOM_ATOM, 32, 1, supported);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // a round trip: it is set
}

// Waits up to `wait_ms` (0: not at all) for the socket to become readable, then drains every event
// already queued; requests are queued in arrival order and left unanswered.
void ScriptedWindowManager::take_events(int wait_ms) {
  pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
  poll(&fd, 1, wait_ms);
  while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
    switch (event->response_type & 0x7f) {
      case XCB_MAP_REQUEST:
        map_requests_.push_back(reinterpret_cast<xcb_map_request_event_t*>(event)->window);
        break;
      case XCB_CONFIGURE_REQUEST: {
        const auto* e = reinterpret_cast<xcb_configure_request_event_t*>(event);
        configure_requests_.push_back(
            ConfigureRequest{e->window, e->value_mask, e->x, e->y, e->width, e->height});
        break;
      }
      case XCB_UNMAP_NOTIFY: {
        // A window its owner unmaps leaves its frame (ICCCM withdrawal), as
        // with a real window manager; it is framed anew when mapped again.
        const auto* e = reinterpret_cast<xcb_unmap_notify_event_t*>(event);
        const auto framed = frames_.find(e->window);
        // Only the notify reported on the frame itself (`event` equal to the frame's id) is acted
        // on; the window goes back to the root at the frame's last recorded place.
        if (framed != frames_.end() && framed->second.id == e->event) {
          const Point at = framed->second.position;
          xcb_reparent_window(c_, e->window, root_, static_cast<std::int16_t>(at.first),
                              static_cast<std::int16_t>(at.second));
          xcb_destroy_window(c_, framed->second.id);
          frames_.erase(framed);
          xcb_flush(c_);
        }
        break;
      }
      case XCB_CLIENT_MESSAGE: {
        const auto* e = reinterpret_cast<xcb_client_message_event_t*>(event);
        if (e->type == move_resize_) {
          // The first two data words are the pointer's root coordinates.
          move_resize_presses_.emplace_back(static_cast<std::int32_t>(e->data.data32[0]),
                                            static_cast<std::int32_t>(e->data.data32[1]));
        }
        break;
      }
      default:
        break;
    }
    std::free(event);
  }
}

// XCB_WINDOW_NONE matches any window; the match is removed from the queue, and nullopt means the 5
// s wait ran out.
std::optional<xcb_window_t> ScriptedWindowManager::wait_for_map_request(xcb_window_t window) {
  std::optional<xcb_window_t> found;
  run_qt_until([&] {
    take_events(1);
    const auto it = std::find_if(map_requests_.begin(), map_requests_.end(),
                                 [&](xcb_window_t w) { return window == XCB_WINDOW_NONE || w == window; });
    if (it == map_requests_.end()) return false;
    found = *it;
    map_requests_.erase(it);
    return true;
  });
  return found;
}

void ScriptedWindowManager::manage(xcb_window_t window, std::int32_t x, std::int32_t y) {
  xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, window), nullptr);
  xcb_get_window_attributes_reply_t* a =
      xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, window), nullptr);
  // When either reply is missing nothing is framed, but the replies are still freed and the
  // connection flushed.
  if (g && a) {
    // The frame has the window's own depth and visual, as a compositing
    // window manager's frames around 32-bit windows do.
    Frame frame{xcb_generate_id(c_), {x, y}};
    // Values in ascending mask-bit order: border pixel, event mask, colormap. The window's own
    // colormap lets a frame of a non-default visual be created, and the frame's redirect sends the
    // window's later requests here too.
    const std::uint32_t values[] = {0, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                                    a->colormap};
    xcb_create_window(c_, g->depth, frame.id, root_, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                      g->width, g->height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, a->visual,
                      XCB_CW_BORDER_PIXEL | XCB_CW_EVENT_MASK | XCB_CW_COLORMAP, values);
    xcb_reparent_window(c_, window, frame.id, 0, 0);
    xcb_map_window(c_, window);
    xcb_map_window(c_, frame.id);
    // Managing the same window again replaces its entry in `frames_`.
    frames_[window] = frame;
  }
  std::free(a);
  std::free(g);
  xcb_flush(c_);
}

std::vector<ConfigureRequest> ScriptedWindowManager::wait_for_configure_requests(
    xcb_window_t window, const std::function<bool(const std::vector<ConfigureRequest>&)>& enough) {
  // Requests are not removed: `mine` is rebuilt from the whole queue each round, so repeated calls
  // return the same requests until `answer_next` takes them; on time-out the last matches are
  // returned.
  std::vector<ConfigureRequest> mine;
  run_qt_until([&] {
    take_events(1);
    mine.clear();
    for (const ConfigureRequest& r : configure_requests_)
      if (r.window == window) mine.push_back(r);
    return enough(mine);
  });
  return mine;
}

std::vector<ConfigureRequest> ScriptedWindowManager::wait_for_configure_requests(xcb_window_t window,
                                                                                  std::size_t count) {
  return wait_for_configure_requests(window,
                                     [count](const std::vector<ConfigureRequest>& r) { return r.size() >= count; });
}

// Minimum first, then maximum, then rounding down to the step; e.g. asked 400x301 with max 337x300
// and step 2 gives 337x300, then 336x300.
Size ScriptedWindowManager::within_limits(xcb_window_t window, Size size) {
  const SizeLimits limits = size_limits_of(window);
  if (limits.min) size = {std::max(size.first, limits.min->first), std::max(size.second, limits.min->second)};
  if (limits.max) size = {std::min(size.first, limits.max->first), std::min(size.second, limits.max->second)};
  size.first -= size.first % size_step_;
  size.second -= size.second % size_step_;
  return size;
}

ConfigureRequest ScriptedWindowManager::answer_next(xcb_window_t window) {
  take_events(0);
  const auto it = std::find_if(configure_requests_.begin(), configure_requests_.end(),
                               [&](const ConfigureRequest& r) { return r.window == window; });
  // With nothing queued for `window`, a default request with window XCB_WINDOW_NONE comes back.
  if (it == configure_requests_.end()) return {};
  const ConfigureRequest request = *it;
  configure_requests_.erase(it);
  const auto framed = frames_.find(window);
  if (framed == frames_.end()) {
    // Not managed: configured as asked.
    std::vector<std::uint32_t> values;
    if (request.mask & XCB_CONFIG_WINDOW_X) values.push_back(static_cast<std::uint32_t>(request.x));
    if (request.mask & XCB_CONFIG_WINDOW_Y) values.push_back(static_cast<std::uint32_t>(request.y));
    if (request.mask & XCB_CONFIG_WINDOW_WIDTH) values.push_back(request.width);
    if (request.mask & XCB_CONFIG_WINDOW_HEIGHT) values.push_back(request.height);
    // Border width, sibling and stack mode are dropped, since `values` holds only these four in
    // bit order.
    const std::uint16_t mask = request.mask & (XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y |
                                               XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT);
    if (mask) xcb_configure_window(c_, window, mask, values.data());
    xcb_flush(c_);
    return request;
  }
  Frame& frame = framed->second;
  const Size now = size_of(window);
  Size size = now;
  if (request.mask & XCB_CONFIG_WINDOW_WIDTH) size.first = request.width;
  if (request.mask & XCB_CONFIG_WINDOW_HEIGHT) size.second = request.height;
  size = within_limits(window, size);
  // The asked place is compared with the frame's recorded place, since the window itself stays at
  // (0, 0) inside its frame.
  Point position = frame.position;
  if (request.mask & XCB_CONFIG_WINDOW_X) position.first = request.x;
  if (request.mask & XCB_CONFIG_WINDOW_Y) position.second = request.y;
  if (position != frame.position) move_frame(window, position.first, position.second);
  // A real resize makes the server send a ConfigureNotify; a move alone or no change does not, so
  // the window is told by a synthetic one.
  if (size != now) {
    resize(window, size.first, size.second);
  } else {
    send_synthetic_configure(window);
  }
  xcb_flush(c_);
  return request;
}

void ScriptedWindowManager::answer_all() {
  // At most 50 rounds. The loop ends only when every framed window caught up and nothing new came
  // in; `catch_up` comes first in the `&&` so it runs for every window even after one fails.
  for (int round = 0; round < 50; ++round) {
    take_events(1);
    if (configure_requests_.empty() && map_requests_.empty()) {
      // Quiet here: let the program catch up, then look again.
      bool quiet = true;
      for (const auto& [window, frame] : frames_) quiet = catch_up(window) && quiet;
      take_events(0);
      if (quiet && configure_requests_.empty() && map_requests_.empty()) return;
    }
    while (!map_requests_.empty()) {
      const xcb_window_t w = map_requests_.front();
      map_requests_.pop_front();
      // The window's current root position, so it is framed where it asked to appear.
      const Point at = position_of(w);
      manage(w, at.first, at.second);
    }
    while (!configure_requests_.empty()) answer_next(configure_requests_.front().window);
  }
}

// The frame is resized before the window, and both by the server, so the window learns its size
// from a real ConfigureNotify.
void ScriptedWindowManager::resize(xcb_window_t window, std::uint32_t width, std::uint32_t height) {
  const std::uint32_t size[] = {width, height};
  const std::uint16_t mask = XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT;
  if (const auto framed = frames_.find(window); framed != frames_.end()) {
    xcb_configure_window(c_, framed->second.id, mask, size);
  }
  xcb_configure_window(c_, window, mask, size);
  xcb_flush(c_);
}

// Unframed windows are ignored. The recorded place is what `answer_next` compares against; the
// window gets no ConfigureNotify, as its place within the frame does not change.
void ScriptedWindowManager::move_frame(xcb_window_t window, std::int32_t x, std::int32_t y) {
  const auto framed = frames_.find(window);
  if (framed == frames_.end()) return;
  framed->second.position = {x, y};
  const std::uint32_t place[] = {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)};
  xcb_configure_window(c_, framed->second.id, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, place);
  xcb_flush(c_);
}

// Root coordinates of the window, as ICCCM asks of a synthetic ConfigureNotify; the server sets
// the sent bit in `response_type` itself.
void ScriptedWindowManager::send_synthetic_configure(xcb_window_t window) {
  const Point at = position_of(window);
  const Size size = size_of(window);
  xcb_configure_notify_event_t e{};
  e.response_type = XCB_CONFIGURE_NOTIFY;
  e.event = window;
  e.window = window;
  e.above_sibling = XCB_WINDOW_NONE;
  e.x = static_cast<std::int16_t>(at.first);
  e.y = static_cast<std::int16_t>(at.second);
  e.width = static_cast<std::uint16_t>(size.first);
  e.height = static_cast<std::uint16_t>(size.second);
  xcb_send_event(c_, 0, window, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&e));
  xcb_flush(c_);
}

bool ScriptedWindowManager::catch_up(xcb_window_t window) {
  // The X server sends each client its events in order: once Qt has seen the
  // marker changed after them, it has handled them all.
  const std::uint32_t value = ++markers_sent_;
  // Taken before the change, so a notify counted while waiting is not missed.
  const std::uint32_t target = markers_seen() + 1;
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, marker_, XCB_ATOM_CARDINAL, 32, 1, &value);
  xcb_flush(c_);
  // False after the 5 s default limit.
  if (!run_qt_until([&] { return markers_seen() >= target; })) return false;
  // The work Qt's event handlers queued (the handle reads and reports once
  // the events are handled).
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  return true;
}

Point ScriptedWindowManager::position_of(xcb_window_t window) {
  xcb_translate_coordinates_reply_t* r =
      xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, window, root_, 0, 0), nullptr);
  // Translating (0, 0) to the root gives a framed window's on-screen place; a failed reply gives
  // (0, 0).
  const Point at = r ? Point{r->dst_x, r->dst_y} : Point{};
  std::free(r);
  return at;
}

Size ScriptedWindowManager::size_of(xcb_window_t window) {
  xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, window), nullptr);
  // A failed reply gives 0x0.
  const Size size = g ? Size{g->width, g->height} : Size{};
  std::free(g);
  return size;
}

SizeLimits ScriptedWindowManager::size_limits_of(xcb_window_t window) {
  SizeLimits limits;
  xcb_get_property_reply_t* r = xcb_get_property_reply(
      c_, xcb_get_property(c_, 0, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 0, 18), nullptr);
  // Reads up to 18 words and needs at least 9: the flags word and indices 5 to 8 hold the minimum
  // and maximum; bits 4 and 5 of the flags mark each as set, the same bits as `kMinMax` in the
  // size-hints test.
  if (r && r->format == 32 && xcb_get_property_value_length(r) >= 9 * 4) {
    const auto* h = static_cast<const std::uint32_t*>(xcb_get_property_value(r));
    if (h[0] & (1u << 4)) limits.min = Size{h[5], h[6]};
    if (h[0] & (1u << 5)) limits.max = Size{h[7], h[8]};
  }
  std::free(r);
  return limits;
}

}  // namespace gk::x11test
