// WindowHandle on a Qt top-level widget under X11.
//
// Qt keeps a window's geometry in whole logical pixels, which at a fractional
// scale factor cannot name every physical pixel, and it holds back the move
// and resize of a hidden widget until the widget is shown. So on X11 a
// frameless window is placed and sized on its native window directly, in
// physical pixels, and what the handle reports is the native window's own
// geometry, read whenever the X server says it changed, shown or not. Only
// real changes are reported: the events Qt replays when it shows a window
// change nothing and report nothing. Elsewhere (another Qt platform, or a
// decorated window) Qt's geometry × the device pixel ratio stands in for it.
//
// Sizes and size limits go to the native window too, never through Qt: Qt
// resizes a window by sending its size together with its own idea of the
// position, in whole logical pixels, which would move the window by a physical
// pixel. So on X11 Qt never holds a size limit of its own.
//
// Flags change on the live native window, so switching them never hides or
// re-creates it.
#include "windows/qt_window_handle.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QObject>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

namespace gk {
namespace {

constexpr const char* kWindowGone = "The window no longer exists";

std::int32_t to_physical(int logical, double dpr) {
  return static_cast<std::int32_t>(std::lround(logical * dpr));
}

std::uint32_t to_physical_size(int logical, double dpr) {
  const long v = std::lround(logical * dpr);
  return v < 0 ? 0u : static_cast<std::uint32_t>(v);
}

// The nearest whole value within [low, high]; the range keeps the rounding
// defined for any finite input.
long round_within(double v, long low, long high) {
  return std::lround(std::clamp(v, static_cast<double>(low), static_cast<double>(high)));
}

// X11 carries window positions as 16-bit signed and sizes as 16-bit unsigned
// numbers (a size of 0 is refused).
constexpr long kMinX11Position = -32768;
constexpr long kMaxX11Position = 32767;
constexpr long kMaxX11Side = 32767;
// Qt's whole logical pixels, kept well inside int.
constexpr long kMaxQtCoordinate = 1L << 24;

// A window's outer position and inner size in physical pixels.
struct PhysicalGeometry {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

double screen_scale(const QScreen& screen) {
  const double dpr = screen.devicePixelRatio();
  return (std::isfinite(dpr) && dpr > 0) ? dpr : 1.0;
}

// A screen as a monitor in physical pixels. Qt gives a screen's top-left in
// native pixels already and scales only its size, to whole logical pixels.
MonitorInfo monitor_of(const QScreen& screen) {
  const double dpr = screen_scale(screen);
  const QRect g = screen.geometry();
  MonitorInfo info;
  info.x = g.x();
  info.y = g.y();
  info.width = to_physical_size(g.width(), dpr);
  info.height = to_physical_size(g.height(), dpr);
  info.scale_factor = dpr;
  return info;
}

// Every screen as a monitor in physical pixels. A size Qt rounded to whole
// logical pixels may come back a pixel off, so where the X server's RandR
// monitors list one at the same top-left and of about that size, its exact
// size is taken.
std::vector<MonitorInfo> physical_monitors(xcb_connection_t* connection, xcb_window_t root) {
  std::vector<MonitorInfo> monitors;
  for (QScreen* screen : QGuiApplication::screens()) {
    if (screen) monitors.push_back(monitor_of(*screen));
  }
  if (connection == nullptr || root == XCB_WINDOW_NONE || monitors.empty()) return monitors;
  const xcb_query_extension_reply_t* randr = xcb_get_extension_data(connection, &xcb_randr_id);
  if (randr == nullptr || !randr->present) return monitors;
  // Qt has agreed on RandR 1.5 with the server where there is one; an older
  // server answers with an error, which comes back as no reply.
  xcb_randr_get_monitors_reply_t* reply =
      xcb_randr_get_monitors_reply(connection, xcb_randr_get_monitors(connection, root, 1), nullptr);
  if (reply == nullptr) return monitors;
  for (MonitorInfo& m : monitors) {
    const double tolerance = std::ceil(m.scale_factor);
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply); it.rem > 0;
         xcb_randr_monitor_info_next(&it)) {
      const xcb_randr_monitor_info_t& r = *it.data;
      if (r.x == m.x && r.y == m.y && std::abs(double(r.width) - m.width) <= tolerance &&
          std::abs(double(r.height) - m.height) <= tolerance) {
        m.width = r.width;
        m.height = r.height;
        break;
      }
    }
  }
  std::free(reply);
  return monitors;
}

// The monitor that holds the centre of a physical rectangle, else the one
// nearest to it (the first of equals).
std::optional<MonitorInfo> monitor_at(const std::vector<MonitorInfo>& monitors, double x, double y,
                                      double width, double height) {
  const double cx = x + width / 2;
  const double cy = y + height / 2;
  std::optional<MonitorInfo> best;
  double best_distance = 0;
  for (const MonitorInfo& m : monitors) {
    const double dx = std::max({double(m.x) - cx, 0.0, cx - (double(m.x) + m.width)});
    const double dy = std::max({double(m.y) - cy, 0.0, cy - (double(m.y) + m.height)});
    // A monitor holds its left and top edges, not its right and bottom ones.
    const bool inside = cx >= m.x && cx < double(m.x) + m.width && cy >= m.y && cy < double(m.y) + m.height;
    const double distance = inside ? -1.0 : dx * dx + dy * dy;
    if (!best || distance < best_distance) {
      best = m;
      best_distance = distance;
    }
  }
  return best;
}

class QtWindowHandle;

// Watches the widget (moves, resizes, shows) and its native window (exposes
// and the mouse near its edges).
class WindowWatcher final : public QObject {
 public:
  explicit WindowWatcher(QtWindowHandle& owner) : owner_(owner) {}
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QtWindowHandle& owner_;
};

class QtWindowHandle final : public WindowHandle, public QAbstractNativeEventFilter {
 public:
  QtWindowHandle(QWidget* widget, std::string label)
      : widget_(widget), label_(std::move(label)), watcher_(*this) {
    if (widget_) {
      widget_->installEventFilter(&watcher_);
      watch_native_window();
      known_ = read_geometry();
    }
    if (QCoreApplication* app = QCoreApplication::instance()) app->installNativeEventFilter(this);
  }

  ~QtWindowHandle() override {
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
    if (edge_cursor_shown_) QGuiApplication::restoreOverrideCursor();
    if (watched_window_) watched_window_->removeEventFilter(&watcher_);
    if (widget_) widget_->removeEventFilter(&watcher_);
  }

  std::string label() const override { return label_; }

  Status show() override {
    if (!widget_) return Status::failure(kWindowGone);
    widget_->show();
    return Status::success();
  }

  Status hide() override {
    if (!widget_) return Status::failure(kWindowGone);
    widget_->hide();
    return Status::success();
  }

  Status focus() override {
    if (!widget_) return Status::failure(kWindowGone);
    widget_->raise();
    widget_->activateWindow();
    return Status::success();
  }

  Status center() override {
    if (!widget_) return Status::failure(kWindowGone);
    constexpr const char* kNoScreen = "No screen to centre the window on";
    if (const std::optional<NativeWindow> native = native_window()) {
      const std::optional<PhysicalGeometry> now = geometry_as_asked(*native);
      const std::optional<MonitorInfo> monitor = native_monitor(*native, now);
      if (!now || !monitor) return Status::failure(kNoScreen);
      place_native(*native,
                   monitor->x + (static_cast<long>(monitor->width) - static_cast<long>(now->width)) / 2,
                   monitor->y + (static_cast<long>(monitor->height) - static_cast<long>(now->height)) / 2);
    } else {
      QScreen* screen = widget_->screen();
      if (!screen) screen = QGuiApplication::primaryScreen();
      if (!screen) return Status::failure(kNoScreen);
      // Qt's own coordinates, in which the screen's geometry is given too.
      const QRect area = screen->geometry();
      const QSize frame = widget_->frameGeometry().size();
      widget_->move(area.x() + (area.width() - frame.width()) / 2,
                    area.y() + (area.height() - frame.height()) / 2);
      expect_position();
    }
    schedule_sync();
    return Status::success();
  }

  Status set_size(double width, double height) override {
    if (!widget_) return Status::failure(kWindowGone);
    if (!std::isfinite(width) || !std::isfinite(height) || width < 0 || height < 0) {
      return Status::failure("Invalid window size");
    }
    if (const std::optional<NativeWindow> native = native_window()) {
      const double dpr = device_pixel_ratio();
      const std::uint32_t physical[2] = {
          static_cast<std::uint32_t>(round_within(width * dpr, 1, kMaxX11Side)),
          static_cast<std::uint32_t>(round_within(height * dpr, 1, kMaxX11Side))};
      const auto size = std::pair(physical[0], physical[1]);
      // A window that may not be resized is held at its new size first, so
      // that the window manager lets it take that size.
      if (!resizable_) hold_size(*native, size);
      if (!handler_) silent_size_ = size;
      const bool framed = follow(*native) && !on_root_;
      const xcb_void_cookie_t request = xcb_configure_window(
          native->connection, native->id, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, physical);
      requested_size_ = SizeRequest{size, request.sequence, framed ? unanswered_moves_ : 0};
      xcb_flush(native->connection);
    } else {
      const QSize size(static_cast<int>(round_within(width, 0, kMaxQtCoordinate)),
                       static_cast<int>(round_within(height, 0, kMaxQtCoordinate)));
      if (resizable_) {
        widget_->resize(size);
      } else {
        widget_->setFixedSize(size);
      }
      if (!handler_) {
        const double dpr = device_pixel_ratio();
        silent_size_ = std::pair(to_physical_size(size.width(), dpr), to_physical_size(size.height(), dpr));
      }
    }
    schedule_sync();
    return Status::success();
  }

  Status set_position(double x, double y) override {
    if (!widget_) return Status::failure(kWindowGone);
    if (!std::isfinite(x) || !std::isfinite(y)) return Status::failure("Invalid window position");
    const double dpr = device_pixel_ratio();
    if (const std::optional<NativeWindow> native = native_window()) {
      // The physical pixel nearest the logical place, whatever the scale.
      place_native(*native, round_within(x * dpr, kMinX11Position, kMaxX11Position),
                   round_within(y * dpr, kMinX11Position, kMaxX11Position));
    } else {
      widget_->move(static_cast<int>(round_within(x, -kMaxQtCoordinate, kMaxQtCoordinate)),
                    static_cast<int>(round_within(y, -kMaxQtCoordinate, kMaxQtCoordinate)));
      expect_position();
    }
    schedule_sync();
    return Status::success();
  }

  Status set_always_on_top(bool on) override {
    if (!widget_) return Status::failure(kWindowGone);
    set_live_flag(Qt::WindowStaysOnTopHint, on);
    return Status::success();
  }

  Status set_resizable(bool on) override {
    if (!widget_) return Status::failure(kWindowGone);
    resizable_ = on;
    if (const std::optional<NativeWindow> native = native_window()) {
      // The limits live on the native window alone (see the head comment).
      widget_->setMinimumSize(0, 0);
      widget_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
      if (on) {
        release_size(*native);
      } else if (const std::optional<PhysicalGeometry> now = geometry_as_asked(*native)) {
        hold_size(*native, std::pair(now->width, now->height));
      }
    } else if (on) {
      widget_->setMinimumSize(0, 0);
      widget_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    } else {
      widget_->setFixedSize(widget_->size());
    }
    if (!on) show_edge_cursor({});
    return Status::success();
  }

  Status set_ignore_cursor_events(bool on) override {
    if (!widget_) return Status::failure(kWindowGone);
    ignore_cursor_ = on;
    set_live_flag(Qt::WindowTransparentForInput, on);
    if (on) show_edge_cursor({});  // no more mouse events to take it back
    return Status::success();
  }

  Expected<double> scale_factor() override {
    if (!widget_) return Expected<double>::failure(kWindowGone);
    return device_pixel_ratio();
  }

  Expected<std::optional<MonitorInfo>> current_monitor() override {
    using Result = Expected<std::optional<MonitorInfo>>;
    if (!widget_) return Result::failure(kWindowGone);
    // Qt's screen of a window may lag behind a move made on the native
    // window: the monitor is found from the window's own geometry.
    if (const std::optional<NativeWindow> native = native_window()) {
      return Result(native_monitor(*native, geometry_as_asked(*native)));
    }
    QScreen* screen = widget_->screen();
    if (!screen) return Result(std::optional<MonitorInfo>{});
    return Result(std::optional<MonitorInfo>(monitor_of(*screen)));
  }

  void on_window_event(std::function<void(const WindowEvent&)> handler) override {
    handler_ = std::make_shared<std::function<void(const WindowEvent&)>>(std::move(handler));
  }

  // Follows the native window's geometry as the X server and the window
  // manager report it. Its position counts only where it is given on the
  // screen: in an event the window manager sends (always on the screen), or
  // while the window is a direct child of the screen. Inside the window
  // manager's frame the window's own events give frame-relative places; one
  // of them tells that the window manager moved the frame as well when it
  // resized the window (it sends its own event only for a move alone), so the
  // place is then read from the X server, once the window is mapped: while
  // the frame is being built it stands at a place the window never takes.
  // Qt passes on only the last of several such events queued for a window.
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (message == nullptr || type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const std::uint8_t kind = event->response_type & 0x7f;
    if (kind != XCB_CONFIGURE_NOTIFY && kind != XCB_REPARENT_NOTIFY && kind != XCB_MAP_NOTIFY &&
        kind != XCB_UNMAP_NOTIFY && kind != XCB_PROPERTY_NOTIFY) {
      return false;
    }
    const std::optional<NativeWindow> native = native_window();
    if (!native) return false;
    switch (kind) {
      case XCB_CONFIGURE_NOTIFY: {
        const auto* e = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
        if (frame_ != XCB_WINDOW_NONE && e->window == frame_ && e->event == frame_) {
          // The window manager moved or resized its frame: where the window
          // stands on the screen is read once the queued events are handled.
          if (!on_root_ && mapped_) {
            position_unsure_ = true;
            schedule_sync();
          }
          return false;
        }
        if (e->window != native->id) return false;
        const bool from_window_manager = (event->response_type & 0x80) != 0;
        if (from_window_manager && unanswered_moves_ > 0) --unanswered_moves_;
        if (requested_size_) answer_size_request(*native, *e, event->full_sequence, from_window_manager);
        if (!follow_event(*native)) break;
        PhysicalGeometry& g = *native_geometry_;
        if (from_window_manager || on_root_) {
          g.x = e->x;
          g.y = e->y;
          position_unsure_ = false;
        } else if (mapped_) {
          position_unsure_ = true;
        }
        g.width = e->width;
        g.height = e->height;
        break;
      }
      case XCB_MAP_NOTIFY:
      case XCB_UNMAP_NOTIFY: {
        // Both carry the window in the same place.
        const auto* e = reinterpret_cast<const xcb_map_notify_event_t*>(event);
        if (e->window != native->id || (event->response_type & 0x80) != 0) return false;
        if (!follow_event(*native)) break;
        mapped_ = kind == XCB_MAP_NOTIFY;
        if (!mapped_) unanswered_moves_ = 0;
        position_unsure_ = mapped_ && !on_root_;
        // A window mapped inside a frame that the window manager placed
        // meanwhile stands where no event of its own has told.
        if (!position_unsure_) return false;
        break;
      }
      case XCB_PROPERTY_NOTIFY: {
        const auto* e = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        // Qt rewrites the size hints on its own occasions (showing the
        // window, for one), without the held size.
        if (e->window == native->id && e->atom == XCB_ATOM_WM_NORMAL_HINTS && held_size_) {
          write_size_hints(*native, held_size_);
        }
        return false;
      }
      case XCB_REPARENT_NOTIFY: {
        const auto* e = reinterpret_cast<const xcb_reparent_notify_event_t*>(event);
        if (e->window != native->id) return false;
        if (!follow_event(*native)) break;
        PhysicalGeometry& g = *native_geometry_;
        on_root_ = e->parent == root_;
        unanswered_moves_ = 0;
        watch_frame(*native, on_root_ ? xcb_window_t{XCB_WINDOW_NONE} : e->parent);
        if (on_root_) {
          g.x = e->x;
          g.y = e->y;
        }
        break;
      }
      default:
        return false;
    }
    schedule_sync();
    return false;
  }

  // Called by the watcher for every event of the widget or its native window;
  // true when the event is used up here.
  bool observe(QObject* watched, QEvent* event) {
    if (watched == widget_.data()) {
      switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
          // Qt also replays held events here when a window is shown; the
          // geometry read afterwards tells whether anything changed.
          schedule_sync();
          break;
        case QEvent::Hide:
          show_edge_cursor({});
          break;
        case QEvent::Show:
          // The native window exists from here on; it is not mapped yet.
          watch_native_window();
          first_expose_pending_ = true;
          break;
        default:
          break;
      }
    } else if (watched == watched_window_.data()) {
      switch (event->type()) {
        case QEvent::Expose:
          if (first_expose_pending_ && watched_window_->isExposed()) {
            first_expose_pending_ = false;
            after_first_expose();
          }
          break;
        case QEvent::MouseMove:
        case QEvent::MouseButtonPress:
          return handle_edge_mouse(static_cast<QMouseEvent*>(event));
        case QEvent::Leave:
        case QEvent::Hide:
          show_edge_cursor({});
          break;
        default:
          break;
      }
    }
    return false;
  }

 private:
  double device_pixel_ratio() const {
    double dpr = 1.0;
    if (QWindow* w = widget_ ? widget_->windowHandle() : nullptr) {
      dpr = w->devicePixelRatio();
    } else if (widget_) {
      dpr = widget_->devicePixelRatioF();
    }
    return (std::isfinite(dpr) && dpr > 0) ? dpr : 1.0;
  }

  void watch_native_window() {
    QWindow* w = widget_ ? widget_->windowHandle() : nullptr;
    if (w == watched_window_.data()) return;
    if (watched_window_) watched_window_->removeEventFilter(&watcher_);
    watched_window_ = w;
    if (w) w->installEventFilter(&watcher_);
  }

  // Changes one window flag without re-creating or hiding the window. The
  // widget's copy of the flags is kept in step so that Qt never puts the old
  // value back.
  void set_live_flag(Qt::WindowType flag, bool on) {
    if (QWindow* w = widget_->windowHandle()) {
      w->setFlag(flag, on);
      Qt::WindowFlags flags = widget_->windowFlags();
      flags.setFlag(flag, on);
      widget_->overrideWindowFlags(flags);
    } else {
      // No native window yet: the flag is taken when it is created.
      widget_->setWindowFlag(flag, on);
    }
  }

  // A frameless window has no border to grab, so a resizable one is resized
  // from a thin band along its edges: the cursor shows the direction, and a
  // left press there hands the resize to the window manager.
  Qt::Edges edges_at(const QPointF& local) const {
    Qt::Edges edges;
    const QSizeF size = watched_window_->size();
    if (local.x() < kResizeBand) edges |= Qt::LeftEdge;
    if (local.x() >= size.width() - kResizeBand) edges |= Qt::RightEdge;
    if (local.y() < kResizeBand) edges |= Qt::TopEdge;
    if (local.y() >= size.height() - kResizeBand) edges |= Qt::BottomEdge;
    return edges;
  }

  bool edge_resize_enabled() const {
    return widget_ && resizable_ && !ignore_cursor_ &&
           widget_->windowFlags().testFlag(Qt::FramelessWindowHint) &&
           !widget_->windowFlags().testFlag(Qt::WindowTransparentForInput);
  }

  bool handle_edge_mouse(QMouseEvent* event) {
    if (!edge_resize_enabled()) {
      show_edge_cursor({});
      return false;
    }
    const Qt::Edges edges = edges_at(event->position());
    if (event->type() == QEvent::MouseMove) {
      if (event->buttons() == Qt::NoButton) show_edge_cursor(edges);
      return false;
    }
    if (event->button() != Qt::LeftButton || edges == Qt::Edges{}) return false;
    show_edge_cursor({});
    return watched_window_->startSystemResize(edges);
  }

  void show_edge_cursor(Qt::Edges edges) {
    Qt::CursorShape shape = Qt::ArrowCursor;
    const bool horizontal = edges & (Qt::LeftEdge | Qt::RightEdge);
    const bool vertical = edges & (Qt::TopEdge | Qt::BottomEdge);
    if (horizontal && vertical) {
      // "\" for the top-left and bottom-right corners, "/" for the others.
      const bool falling = (edges.testFlag(Qt::LeftEdge) && edges.testFlag(Qt::TopEdge)) ||
                           (edges.testFlag(Qt::RightEdge) && edges.testFlag(Qt::BottomEdge));
      shape = falling ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor;
    } else if (horizontal) {
      shape = Qt::SizeHorCursor;
    } else if (vertical) {
      shape = Qt::SizeVerCursor;
    }
    const bool want = edges != Qt::Edges{};
    if (want && !edge_cursor_shown_) {
      QGuiApplication::setOverrideCursor(QCursor(shape));
      edge_cursor_shown_ = true;
    } else if (want) {
      QGuiApplication::changeOverrideCursor(QCursor(shape));
    } else if (edge_cursor_shown_) {
      QGuiApplication::restoreOverrideCursor();
      edge_cursor_shown_ = false;
    }
  }

  void after_first_expose() {
    QWindow* w = widget_ ? widget_->windowHandle() : nullptr;
    if (!w) return;
    // Some window managers drop an input-transparent flag that was set before
    // the window was mapped; toggling it once mapped makes it stick.
    if (ignore_cursor_ || w->flags().testFlag(Qt::WindowTransparentForInput)) {
      w->setFlag(Qt::WindowTransparentForInput, false);
      w->setFlag(Qt::WindowTransparentForInput, true);
    }
  }

  struct NativeWindow {
    xcb_connection_t* connection = nullptr;
    xcb_window_t id = XCB_WINDOW_NONE;
  };

  // The native window to place and read directly: a frameless window on X11
  // (a decorated one is placed by its frame, which Qt accounts for). Qt may
  // replace a window's native window (the widget's own id then goes stale),
  // so the id comes from the window's current one.
  std::optional<NativeWindow> native_window() const {
    if (!widget_ || !widget_->windowFlags().testFlag(Qt::FramelessWindowHint)) return std::nullopt;
    QWindow* window = widget_->windowHandle();
    if (window == nullptr || window->handle() == nullptr) return std::nullopt;
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (x11 == nullptr || x11->connection() == nullptr) return std::nullopt;
    return NativeWindow{x11->connection(), static_cast<xcb_window_t>(window->winId())};
  }

  // Moves the native window to physical (x, y). Qt is told that the position
  // is the program's own choice, so that it asks the window manager to keep
  // it when the window is mapped (else the window manager places it).
  void place_native(const NativeWindow& native, long x, long y) {
    if (QWindow* w = widget_->windowHandle()) w->setX(w->x());
    const auto px = static_cast<std::int32_t>(std::clamp(x, kMinX11Position, kMaxX11Position));
    const auto py = static_cast<std::int32_t>(std::clamp(y, kMinX11Position, kMaxX11Position));
    if (!handler_) silent_position_ = std::pair(px, py);
    const std::uint32_t values[2] = {static_cast<std::uint32_t>(px), static_cast<std::uint32_t>(py)};
    xcb_configure_window(native.connection, native.id, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
    if (follow(native) && !on_root_) ++unanswered_moves_;
    xcb_flush(native.connection);
  }

  // The native window's geometry with the size just asked for, which the
  // window manager has not answered yet.
  std::optional<PhysicalGeometry> geometry_as_asked(const NativeWindow& native) {
    if (!follow(native)) return std::nullopt;
    PhysicalGeometry g = *native_geometry_;
    if (requested_size_) std::tie(g.width, g.height) = requested_size_->size;
    return g;
  }

  // The monitor the native window (at `at`) is on.
  std::optional<MonitorInfo> native_monitor(const NativeWindow& native,
                                            const std::optional<PhysicalGeometry>& at) {
    const std::vector<MonitorInfo> monitors = physical_monitors(native.connection, root_);
    if (at) return monitor_at(monitors, at->x, at->y, at->width, at->height);
    if (QScreen* primary = QGuiApplication::primaryScreen()) return monitor_of(*primary);
    return std::nullopt;
  }

  // Holds the native window at a physical size: the window manager keeps it
  // there (the size hints' minimum and maximum).
  void hold_size(const NativeWindow& native, std::pair<std::uint32_t, std::uint32_t> size) {
    held_size_ = size;
    write_size_hints(native, held_size_);
  }

  void release_size(const NativeWindow& native) {
    held_size_.reset();
    write_size_hints(native, std::nullopt);
  }

  // Sets or clears the minimum and maximum in the window's WM_NORMAL_HINTS,
  // keeping what else is there; writes nothing when they already say so.
  static void write_size_hints(const NativeWindow& native,
                               std::optional<std::pair<std::uint32_t, std::uint32_t>> size) {
    // WM_SIZE_HINTS: flags, 4 unused, minimum, maximum, increments, aspects,
    // base size, gravity (ICCCM 4.1.2.3).
    constexpr std::uint32_t kMinSizeFlag = 1u << 4;
    constexpr std::uint32_t kMaxSizeFlag = 1u << 5;
    constexpr int kLength = 18;
    std::uint32_t hints[kLength] = {};
    xcb_connection_t* c = native.connection;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, native.id, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 0, kLength),
        nullptr);
    if (reply != nullptr && reply->format == 32 && reply->type == XCB_ATOM_WM_SIZE_HINTS) {
      const int length = std::min(xcb_get_property_value_length(reply) / 4, kLength);
      std::copy_n(static_cast<const std::uint32_t*>(xcb_get_property_value(reply)), length, hints);
    }
    std::free(reply);
    std::uint32_t wanted[kLength];
    std::copy_n(hints, kLength, wanted);
    if (size) {
      wanted[0] |= kMinSizeFlag | kMaxSizeFlag;
      wanted[5] = wanted[7] = size->first;
      wanted[6] = wanted[8] = size->second;
    } else {
      wanted[0] &= ~(kMinSizeFlag | kMaxSizeFlag);
      wanted[5] = wanted[6] = wanted[7] = wanted[8] = 0;
    }
    if (std::equal(hints, hints + kLength, wanted)) return;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, native.id, XCB_ATOM_WM_NORMAL_HINTS,
                        XCB_ATOM_WM_SIZE_HINTS, 32, kLength, wanted);
    xcb_flush(c);
  }

  // Whether the ConfigureNotify `e` answers the size last asked for: one
  // with that size does, and so does any that comes after the request,
  // except a synthetic one (the window manager's reply to a move or to a
  // request that changed nothing) while replies to moves asked before the
  // size are still owed: the window manager answers in order. A window held
  // at the size it asked for is held at the size it was given.
  void answer_size_request(const NativeWindow& native, const xcb_configure_notify_event_t& e,
                           std::uint32_t sequence, bool synthetic) {
    SizeRequest& asked = *requested_size_;
    const std::pair<std::uint32_t, std::uint32_t> given(e.width, e.height);
    if (given != asked.size) {
      if (synthetic && asked.moves_before > 0) {
        --asked.moves_before;
        return;
      }
      if (!sequence_reached(sequence, asked.sequence)) return;
    }
    // The moves asked before the size are answered by now, or were taken
    // together with it.
    if (!synthetic) unanswered_moves_ -= std::min(unanswered_moves_, asked.moves_before);
    if (held_size_ == asked.size && given != asked.size) hold_size(native, given);
    requested_size_.reset();
  }

  // Whether the X server had handled the request `request` when it sent an
  // event numbered `event` (32-bit sequence numbers, which wrap around).
  static bool sequence_reached(std::uint32_t event, unsigned int request) {
    return static_cast<std::int32_t>(event - static_cast<std::uint32_t>(request)) >= 0;
  }

  // Follows the moves of the window manager's frame around the window: the
  // top-level window that holds `parent` (none while the window is a direct
  // child of the screen). A window manager that moves its frame while it
  // resizes the window tells the window only of the new size, and may move
  // the frame only after that; the frame's own events tell when.
  void watch_frame(const NativeWindow& native, xcb_window_t parent) {
    xcb_connection_t* c = native.connection;
    xcb_window_t frame = parent;
    while (frame != XCB_WINDOW_NONE) {
      xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, frame), nullptr);
      const xcb_window_t above = tree != nullptr ? tree->parent : xcb_window_t{XCB_WINDOW_NONE};
      std::free(tree);
      if (above == XCB_WINDOW_NONE) frame = XCB_WINDOW_NONE;
      if (above == XCB_WINDOW_NONE || above == root_) break;
      frame = above;
    }
    if (frame == frame_) return;
    frame_ = frame;
    if (frame_ == XCB_WINDOW_NONE) return;
    // Our own interest in the frame, beside the window manager's. A frame
    // gone meanwhile is no error worth a word.
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_discard_reply(c, xcb_change_window_attributes_checked(c, frame_, XCB_CW_EVENT_MASK, &mask).sequence);
    xcb_flush(c);
  }

  // Reads where a framed window stands on the screen, after the window
  // manager resized it, moved its frame or mapped it. Qt keeps the place it
  // read when the window's own event came, maybe before the frame was moved,
  // and starts window-manager moves and resizes from there; so the window
  // manager is asked for the window's place as well, with a request that
  // changes nothing, which it answers as it answers a move (ICCCM 4.1.5).
  void refresh_position(const NativeWindow& native) {
    position_unsure_ = false;
    if (!follow(native) || on_root_ || !mapped_) return;
    xcb_connection_t* c = native.connection;
    const std::uint32_t no_border = 0;
    xcb_configure_window(c, native.id, XCB_CONFIG_WINDOW_BORDER_WIDTH, &no_border);
    ++unanswered_moves_;
    xcb_translate_coordinates_reply_t* origin = xcb_translate_coordinates_reply(
        c, xcb_translate_coordinates(c, native.id, root_, 0, 0), nullptr);
    if (origin != nullptr) {
      native_geometry_->x = origin->dst_x;
      native_geometry_->y = origin->dst_y;
    }
    std::free(origin);
  }

  // Before a handler is registered, the place the window was just given is
  // remembered as the start-up placement, which is never reported.
  void expect_position() {
    if (handler_) return;
    if (const std::optional<PhysicalGeometry> now = read_geometry()) {
      silent_position_ = std::pair(now->x, now->y);
    }
  }

  // The window's geometry in physical pixels: the native window's own on X11
  // (shown or hidden), else Qt's, which for a hidden widget already holds a
  // pending move or resize.
  std::optional<PhysicalGeometry> read_geometry() {
    if (!widget_) return std::nullopt;
    if (const std::optional<NativeWindow> native = native_window()) {
      if (follow(*native)) return native_geometry_;
    }
    // The outer position, as set_position takes it (a move event's own
    // position would leave out a decorated window's frame).
    const double dpr = device_pixel_ratio();
    const QPoint p = widget_->pos();
    const QSize s = widget_->size();
    return PhysicalGeometry{to_physical(p.x(), dpr), to_physical(p.y(), dpr),
                            to_physical_size(s.width(), dpr), to_physical_size(s.height(), dpr)};
  }

  // Whether the native window's geometry is known; the first time, and again
  // when Qt has replaced the native window, the X server is asked where it
  // is, and from then on its events tell. A replaced window is no move of
  // the user's: what it is found at is not reported.
  bool follow(const NativeWindow& native) {
    if (followed_ == native.id) return native_geometry_.has_value();
    const bool replaced = followed_ != XCB_WINDOW_NONE;
    followed_ = native.id;
    native_geometry_.reset();
    xcb_connection_t* c = native.connection;
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, native.id), nullptr);
    if (geometry == nullptr) return false;
    root_ = geometry->root;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, native.id), nullptr);
    xcb_translate_coordinates_reply_t* origin = xcb_translate_coordinates_reply(
        c, xcb_translate_coordinates(c, native.id, root_, 0, 0), nullptr);
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, native.id), nullptr);
    if (tree != nullptr && origin != nullptr && attributes != nullptr) {
      on_root_ = tree->parent == root_;
      watch_frame(native, on_root_ ? xcb_window_t{XCB_WINDOW_NONE} : tree->parent);
      mapped_ = attributes->map_state != XCB_MAP_STATE_UNMAPPED;
      position_unsure_ = false;
      native_geometry_ = PhysicalGeometry{origin->dst_x, origin->dst_y, geometry->width, geometry->height};
    }
    std::free(attributes);
    std::free(origin);
    std::free(tree);
    std::free(geometry);
    if (replaced && native_geometry_) known_ = native_geometry_;
    return native_geometry_.has_value();
  }

  // Whether an X event of the native window is to be applied: not when the
  // window has only now been asked where it is, as the answer is newer than
  // the event.
  bool follow_event(const NativeWindow& native) {
    const bool known_before = followed_ == native.id && native_geometry_;
    return follow(native) && known_before;
  }

  // Reads the geometry once the current events are handled, so that the
  // handler may move the window again without re-entering Qt's move handling.
  void schedule_sync() {
    if (sync_scheduled_) return;
    sync_scheduled_ = true;
    QMetaObject::invokeMethod(&watcher_, [this] { sync(); }, Qt::QueuedConnection);
  }

  // Reports what changed since the last reading: the size first, so that a
  // move handler that needs the window's size finds the new one stored.
  void sync() {
    sync_scheduled_ = false;
    if (position_unsure_) {
      if (const std::optional<NativeWindow> native = native_window()) refresh_position(*native);
    }
    const std::optional<PhysicalGeometry> now = read_geometry();
    if (!now) return;
    const PhysicalGeometry before = known_.value_or(*now);
    known_ = now;
    const auto size = std::pair(now->width, now->height);
    const auto position = std::pair(now->x, now->y);
    bool resized = size != std::pair(before.width, before.height);
    bool moved = position != std::pair(before.x, before.y);
    // The start-up placement arriving is no news; anything else makes it
    // history.
    if (silent_size_ && (resized || *silent_size_ == size)) {
      if (*silent_size_ == size) resized = false;
      silent_size_.reset();
    }
    if (silent_position_ && (moved || *silent_position_ == position)) {
      if (*silent_position_ == position) moved = false;
      silent_position_.reset();
    }
    if (!handler_ || (!resized && !moved)) return;
    const auto handler = handler_;  // alive even if the handler replaces itself
    if (resized) {
      WindowEvent e;
      e.kind = WindowEvent::Kind::Resized;
      e.width = now->width;
      e.height = now->height;
      (*handler)(e);
    }
    if (moved) {
      WindowEvent e;
      e.kind = WindowEvent::Kind::Moved;
      e.x = now->x;
      e.y = now->y;
      (*handler)(e);
    }
  }

  QPointer<QWidget> widget_;
  QPointer<QWindow> watched_window_;
  std::string label_;
  WindowWatcher watcher_;
  std::shared_ptr<std::function<void(const WindowEvent&)>> handler_;
  // The native window's geometry as its X events tell it, the screen's root
  // window, and whether the window is a direct child of it.
  std::optional<PhysicalGeometry> native_geometry_;
  xcb_window_t followed_ = XCB_WINDOW_NONE;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  bool on_root_ = true;
  // The window manager's frame around the window, whose moves are followed.
  xcb_window_t frame_ = XCB_WINDOW_NONE;
  bool mapped_ = false;
  // The framed window was resized, mapped or its frame changed since its
  // place was read.
  bool position_unsure_ = false;
  // The size last asked of the native window, until the window manager has
  // answered (with that size or another), and the size it is held at while
  // it may not be resized.
  struct SizeRequest {
    std::pair<std::uint32_t, std::uint32_t> size;
    unsigned int sequence = 0;
    // Moves of the framed window that the window manager had yet to answer
    // when the size was asked for.
    unsigned int moves_before = 0;
  };
  // Move requests (and requests that change nothing) of the framed window
  // that the window manager has not answered yet, each answered by one
  // synthetic ConfigureNotify.
  unsigned int unanswered_moves_ = 0;
  std::optional<SizeRequest> requested_size_;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> held_size_;
  // The geometry last read, and the start-up placement not to report.
  std::optional<PhysicalGeometry> known_;
  std::optional<std::pair<std::int32_t, std::int32_t>> silent_position_;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> silent_size_;
  bool sync_scheduled_ = false;
  bool resizable_ = true;
  bool ignore_cursor_ = false;
  bool first_expose_pending_ = false;
  bool edge_cursor_shown_ = false;
  static constexpr double kResizeBand = 6.0;  // logical pixels
};

bool WindowWatcher::eventFilter(QObject* watched, QEvent* event) {
  return owner_.observe(watched, event);
}

}  // namespace

std::unique_ptr<WindowHandle> make_qt_window_handle(QWidget* window, std::string label) {
  return std::make_unique<QtWindowHandle>(window, std::move(label));
}

}  // namespace gk
