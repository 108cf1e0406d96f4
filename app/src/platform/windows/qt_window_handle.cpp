// WindowHandle on a Qt top-level widget under X11.
//
// Qt keeps a window's geometry in whole logical pixels, which at a fractional
// scale factor cannot name every physical pixel, and it holds back the move
// and resize of a hidden widget until the widget is shown. So on X11 a
// frameless window is placed and sized on its native window directly, in
// physical pixels, and what the handle reports is the native window's own
// geometry, read whenever the X server says it changed, shown or not
// (native_geometry.h). Only real changes are reported: the events Qt replays
// when it shows a window change nothing and report nothing. Elsewhere
// (another Qt platform, or a decorated window) Qt's geometry × the device
// pixel ratio stands in for it.
//
// Sizes and size limits go to the native window too, never through Qt: Qt
// resizes a window by sending its size together with its own idea of the
// position, in whole logical pixels, which would move the window by a physical
// pixel. So on X11 Qt never holds a size limit of its own.
//
// Flags change on the live native window, so switching them never hides or
// re-creates it.
//
// Beside this file: the native geometry (native_geometry.h), the monitors
// (monitors.h), the size limits in the size hints (size_hints.h) and the band
// a frameless window is resized from (edge_resize.h).
#include "windows/qt_window_handle.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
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
#include <utility>
#include <vector>

#include "windows/edge_resize.h"
#include "windows/monitors.h"
#include "windows/native_geometry.h"

namespace gk {
namespace {

constexpr const char* kWindowGone = "The window no longer exists";

std::int32_t to_physical(int logical, double dpr) {
  return static_cast<std::int32_t>(std::lround(logical * dpr));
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

QtScreenArea area_of(const QScreen& screen) {
  const QRect g = screen.geometry();
  return QtScreenArea{g.x(), g.y(), g.width(), g.height(), screen.devicePixelRatio()};
}

// The monitors that the X server's RandR lists on the screen of `root`; none
// without RandR 1.5. Qt has agreed on that version with the server where
// there is one; an older server answers with an error, which comes back as
// no reply.
std::vector<RandrMonitor> randr_monitors(xcb_connection_t* connection, xcb_window_t root) {
  std::vector<RandrMonitor> monitors;
  if (connection == nullptr || root == XCB_WINDOW_NONE) return monitors;
  const xcb_query_extension_reply_t* randr = xcb_get_extension_data(connection, &xcb_randr_id);
  if (randr == nullptr || !randr->present) return monitors;
  xcb_randr_get_monitors_reply_t* reply =
      xcb_randr_get_monitors_reply(connection, xcb_randr_get_monitors(connection, root, 1), nullptr);
  if (reply == nullptr) return monitors;
  for (auto it = xcb_randr_get_monitors_monitors_iterator(reply); it.rem > 0; xcb_randr_monitor_info_next(&it)) {
    monitors.push_back(RandrMonitor{it.data->x, it.data->y, it.data->width, it.data->height});
  }
  std::free(reply);
  return monitors;
}

// Every screen that Qt knows, as a monitor in physical pixels.
std::vector<MonitorInfo> desktop_monitors(xcb_connection_t* connection, xcb_window_t root) {
  std::vector<QtScreenArea> screens;
  for (QScreen* screen : QGuiApplication::screens()) {
    if (screen) screens.push_back(area_of(*screen));
  }
  if (screens.empty()) return {};
  return physical_monitors(screens, randr_monitors(connection, root));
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
    // A native window that Qt put in place of the old one stands where it
    // stands: no move of the user's.
    native_.on_replaced([this](const PhysicalGeometry& found) { known_ = found; });
    if (widget_) {
      widget_->installEventFilter(&watcher_);
      watch_native_window();
      known_ = read_geometry();
    }
    if (QCoreApplication* app = QCoreApplication::instance()) app->installNativeEventFilter(this);
  }

  ~QtWindowHandle() override {
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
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
      const std::optional<PhysicalGeometry> now = native_.geometry_as_asked(*native);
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
      const PhysicalSize size(static_cast<std::uint32_t>(round_within(width * dpr, 1, kMaxX11Side)),
                              static_cast<std::uint32_t>(round_within(height * dpr, 1, kMaxX11Side)));
      // A window that may not be resized is held at its new size first, so
      // that the window manager lets it take that size.
      if (!resizable_) native_.hold_size(*native, size);
      if (!handler_) silent_size_ = size;
      native_.resize(*native, size);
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
        silent_size_ = PhysicalSize(to_physical_size(size.width(), dpr), to_physical_size(size.height(), dpr));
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
        native_.release_size(*native);
      } else if (const std::optional<PhysicalGeometry> now = native_.geometry_as_asked(*native)) {
        native_.hold_size(*native, PhysicalSize(now->width, now->height));
      }
    } else if (on) {
      widget_->setMinimumSize(0, 0);
      widget_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    } else {
      widget_->setFixedSize(widget_->size());
    }
    if (!on) edge_band_.clear();
    return Status::success();
  }

  Status set_ignore_cursor_events(bool on) override {
    if (!widget_) return Status::failure(kWindowGone);
    ignore_cursor_ = on;
    set_live_flag(Qt::WindowTransparentForInput, on);
    if (on) edge_band_.clear();  // no more mouse events to take it back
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
      return Result(native_monitor(*native, native_.geometry_as_asked(*native)));
    }
    QScreen* screen = widget_->screen();
    if (!screen) return Result(std::optional<MonitorInfo>{});
    return Result(std::optional<MonitorInfo>(monitor_of(area_of(*screen))));
  }

  void on_window_event(std::function<void(const WindowEvent&)> handler) override {
    handler_ = std::make_shared<std::function<void(const WindowEvent&)>>(std::move(handler));
  }

  // Hands the X events of the native window (and of its frame) to the
  // native geometry; used up by nobody, so it always answers false to Qt.
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (message == nullptr || type != "xcb_generic_event_t") return false;
    const auto& event = *static_cast<const xcb_generic_event_t*>(message);
    if (!NativeGeometry::may_concern(event)) return false;
    const std::optional<NativeWindow> native = native_window();
    if (native && native_.handle_event(*native, event)) schedule_sync();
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
          edge_band_.clear();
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
          return edge_band_.handle_mouse(*watched_window_, *static_cast<QMouseEvent*>(event),
                                         edge_resize_enabled());
        case QEvent::Leave:
        case QEvent::Hide:
          edge_band_.clear();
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

  bool edge_resize_enabled() const {
    return widget_ && resizable_ && !ignore_cursor_ &&
           widget_->windowFlags().testFlag(Qt::FramelessWindowHint) &&
           !widget_->windowFlags().testFlag(Qt::WindowTransparentForInput);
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
    native_.move(native, px, py);
  }

  // The monitor the native window (at `at`) is on.
  std::optional<MonitorInfo> native_monitor(const NativeWindow& native, const std::optional<PhysicalGeometry>& at) {
    const std::vector<MonitorInfo> monitors = desktop_monitors(native.connection, native_.root());
    if (at) return monitor_at(monitors, at->x, at->y, at->width, at->height);
    if (QScreen* primary = QGuiApplication::primaryScreen()) return monitor_of(area_of(*primary));
    return std::nullopt;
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
      if (const std::optional<PhysicalGeometry> g = native_.geometry(*native)) return g;
    }
    // The outer position, as set_position takes it (a move event's own
    // position would leave out a decorated window's frame).
    const double dpr = device_pixel_ratio();
    const QPoint p = widget_->pos();
    const QSize s = widget_->size();
    return PhysicalGeometry{to_physical(p.x(), dpr), to_physical(p.y(), dpr),
                            to_physical_size(s.width(), dpr), to_physical_size(s.height(), dpr)};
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
    if (const std::optional<NativeWindow> native = native_window()) native_.read_unsure_position(*native);
    const std::optional<PhysicalGeometry> now = read_geometry();
    if (!now) return;
    const PhysicalGeometry before = known_.value_or(*now);
    known_ = now;
    const PhysicalSize size(now->width, now->height);
    const auto position = std::pair(now->x, now->y);
    bool resized = size != PhysicalSize(before.width, before.height);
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
  NativeGeometry native_;
  EdgeResizeBand edge_band_;
  // The geometry last read, and the start-up placement not to report.
  std::optional<PhysicalGeometry> known_;
  std::optional<std::pair<std::int32_t, std::int32_t>> silent_position_;
  std::optional<PhysicalSize> silent_size_;
  bool sync_scheduled_ = false;
  bool resizable_ = true;
  bool ignore_cursor_ = false;
  bool first_expose_pending_ = false;
};

bool WindowWatcher::eventFilter(QObject* watched, QEvent* event) {
  return owner_.observe(watched, event);
}

}  // namespace

std::unique_ptr<WindowHandle> make_qt_window_handle(QWidget* window, std::string label) {
  return std::make_unique<QtWindowHandle>(window, std::move(label));
}

}  // namespace gk
