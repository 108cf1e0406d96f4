// WindowHandle on a Qt top-level widget under X11.
//
// Qt widget coordinates are logical pixels already; the handle converts to
// physical pixels (× device pixel ratio) only for what it reports: move and
// resize events and the current monitor. Flags change on the live native
// window, so switching them never hides or re-creates it.
#include "windows/qt_window_handle.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QObject>
#include <QPointer>
#include <QResizeEvent>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <cmath>
#include <cstdint>
#include <utility>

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

class QtWindowHandle final : public WindowHandle {
 public:
  QtWindowHandle(QWidget* widget, std::string label)
      : widget_(widget), label_(std::move(label)), watcher_(*this) {
    if (widget_) {
      widget_->installEventFilter(&watcher_);
      watch_native_window();
    }
  }

  ~QtWindowHandle() override {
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
    QScreen* screen = widget_->screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return Status::failure("No screen to centre the window on");
    const QRect area = screen->geometry();
    const QSize frame = widget_->frameGeometry().size();
    widget_->move(area.x() + (area.width() - frame.width()) / 2,
                  area.y() + (area.height() - frame.height()) / 2);
    return Status::success();
  }

  Status set_size(double width, double height) override {
    if (!widget_) return Status::failure(kWindowGone);
    if (!std::isfinite(width) || !std::isfinite(height) || width < 0 || height < 0) {
      return Status::failure("Invalid window size");
    }
    const QSize size(static_cast<int>(std::lround(width)), static_cast<int>(std::lround(height)));
    if (resizable_) {
      widget_->resize(size);
    } else {
      widget_->setFixedSize(size);
    }
    return Status::success();
  }

  Status set_position(double x, double y) override {
    if (!widget_) return Status::failure(kWindowGone);
    if (!std::isfinite(x) || !std::isfinite(y)) return Status::failure("Invalid window position");
    widget_->move(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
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
    if (on) {
      widget_->setMinimumSize(0, 0);
      widget_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    } else {
      widget_->setFixedSize(widget_->size());
      show_edge_cursor({});
    }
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
    QScreen* screen = widget_->screen();
    if (!screen) return Result(std::optional<MonitorInfo>{});
    const double dpr = screen->devicePixelRatio() > 0 ? screen->devicePixelRatio() : 1.0;
    const QRect g = screen->geometry();
    MonitorInfo info;
    info.x = to_physical(g.x(), dpr);
    info.y = to_physical(g.y(), dpr);
    info.width = to_physical_size(g.width(), dpr);
    info.height = to_physical_size(g.height(), dpr);
    info.scale_factor = dpr;
    return Result(std::optional<MonitorInfo>(info));
  }

  void on_window_event(std::function<void(const WindowEvent&)> handler) override {
    handler_ = std::make_shared<std::function<void(const WindowEvent&)>>(std::move(handler));
  }

  // Called by the watcher for every event of the widget or its native window;
  // true when the event is used up here.
  bool observe(QObject* watched, QEvent* event) {
    if (watched == widget_.data()) {
      switch (event->type()) {
        case QEvent::Move: {
          // The outer position, as set_position takes it (the move event's
          // own position leaves out a decorated window's frame).
          const QPoint p = widget_->pos();
          const double dpr = device_pixel_ratio();
          WindowEvent e;
          e.kind = WindowEvent::Kind::Moved;
          e.x = to_physical(p.x(), dpr);
          e.y = to_physical(p.y(), dpr);
          deliver(e);
          break;
        }
        case QEvent::Resize: {
          const QSize s = static_cast<QResizeEvent*>(event)->size();
          const double dpr = device_pixel_ratio();
          WindowEvent e;
          e.kind = WindowEvent::Kind::Resized;
          e.width = to_physical_size(s.width(), dpr);
          e.height = to_physical_size(s.height(), dpr);
          deliver(e);
          break;
        }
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

  // Hands the event to the handler after the widget has handled it, so the
  // handler may move the window again without re-entering Qt's move handling.
  void deliver(const WindowEvent& event) {
    if (!handler_) return;
    std::weak_ptr<std::function<void(const WindowEvent&)>> weak = handler_;
    QMetaObject::invokeMethod(
        &watcher_,
        [weak, event] {
          if (auto handler = weak.lock()) {
            if (*handler) (*handler)(event);
          }
        },
        Qt::QueuedConnection);
  }

  QPointer<QWidget> widget_;
  QPointer<QWindow> watched_window_;
  std::string label_;
  WindowWatcher watcher_;
  std::shared_ptr<std::function<void(const WindowEvent&)>> handler_;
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
