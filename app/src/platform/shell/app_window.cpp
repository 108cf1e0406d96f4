/*
 * Builds each program window around a web view. AppWindow turns its WindowDefinition into window
 * flags, creates AppView and AppPage, publishes a PageBridge through a QWebChannel with a
 * bootstrap script, and loads the page's home URL. AppPage keeps navigation on the program's
 * scheme and host, and AppView turns local-file drags into drag-drop JSON sent through the bridge.
 * AppWindow also moves the window when the page asks, follows the mouse itself when the platform
 * cannot move it, and tracks native exposure and taskbar state.
 */
#include "shell/app_window.h"

#include <QContextMenuEvent>
#include <QCursor>
#include <QDragEnterEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineContextMenuRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWindow>

#include <vector>

#include "shell/drop_payload.h"
#include "shell/page_bridge.h"
#include "shell/page_serving.h"
#include "shell/x11_window_state.h"

namespace gk {
namespace {

// Only local file URLs are kept, so remote URLs in the same drag are dropped. An empty result
// tells callers the drag is not a file drag.
std::vector<std::string> local_paths(const QMimeData* mime) {
  std::vector<std::string> paths;
  if (mime == nullptr || !mime->hasUrls()) return paths;
  for (const QUrl& url : mime->urls()) {
    if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
  }
  return paths;
}

}  // namespace

// ---- AppPage ----

bool AppPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool) {
  // Scheme and host must both match, so even another host on the program's scheme is refused, in
  // every frame.
  return url.scheme() == QLatin1String(kPageScheme.data(), kPageScheme.size()) &&
         url.host() == QLatin1String(kPageHost.data(), kPageHost.size());
}

// Returning null refuses every popup or new window the page asks for.
QWebEnginePage* AppPage::createWindow(WebWindowType) { return nullptr; }

// ---- AppView ----

void AppView::contextMenuEvent(QContextMenuEvent* event) {
  // Null when no request is pending; then no menu is shown.
  const QWebEngineContextMenuRequest* request = lastContextMenuRequest();
  if (request == nullptr) return;
  QMenu menu(this);
  // Editable content gets the editing actions, a selection gets Copy alone, and anything else
  // leaves the menu empty.
  if (request->isContentEditable()) {
    menu.addAction(pageAction(QWebEnginePage::Undo));
    menu.addAction(pageAction(QWebEnginePage::Redo));
    menu.addSeparator();
    menu.addAction(pageAction(QWebEnginePage::Cut));
    menu.addAction(pageAction(QWebEnginePage::Copy));
    menu.addAction(pageAction(QWebEnginePage::Paste));
    menu.addSeparator();
    menu.addAction(pageAction(QWebEnginePage::SelectAll));
  } else if (!request->selectedText().isEmpty()) {
    menu.addAction(pageAction(QWebEnginePage::Copy));
  }
  if (!menu.isEmpty()) menu.exec(event->globalPos());
}

// Turns logical into device pixels, rounded. For example, (10.4, 7) at ratio 1.5 gives (16, 11).
QPoint AppView::physical(const QPointF& logical) const {
  const double ratio = devicePixelRatioF();
  return QPoint(qRound(logical.x() * ratio), qRound(logical.y() * ratio));
}

void AppView::dragEnterEvent(QDragEnterEvent* event) {
  // Decided once at enter: a drag with at least one local file is kept from the web engine for its
  // whole life. Any other drag goes to the base class.
  const auto paths = local_paths(event->mimeData());
  if (paths.empty()) {
    file_drag_ = false;
    QWebEngineView::dragEnterEvent(event);
    return;
  }
  file_drag_ = true;
  event->setDropAction(Qt::CopyAction);
  event->accept();
  // Positions sent to the page are in device pixels.
  const QPoint p = physical(event->position());
  if (bridge_) bridge_->deliver_drag_drop(QString::fromStdString(drop_payload_json(DropKind::Enter, paths, p.x(), p.y())));
}

void AppView::dragMoveEvent(QDragMoveEvent* event) {
  // file_drag_, set at enter, routes every later event of the same drag.
  if (!file_drag_) {
    QWebEngineView::dragMoveEvent(event);
    return;
  }
  event->setDropAction(Qt::CopyAction);
  event->accept();
  const QPoint p = physical(event->position());
  // Over events carry only the position; they have no paths.
  if (bridge_) bridge_->deliver_drag_drop(QString::fromStdString(drop_payload_json(DropKind::Over, {}, p.x(), p.y())));
}

void AppView::dragLeaveEvent(QDragLeaveEvent* event) {
  if (!file_drag_) {
    QWebEngineView::dragLeaveEvent(event);
    return;
  }
  // Cleared so the next drag decides afresh at enter.
  file_drag_ = false;
  event->accept();
  // Leave carries no position; the zeros are never written into the JSON.
  if (bridge_) bridge_->deliver_drag_drop(QString::fromStdString(drop_payload_json(DropKind::Leave, {}, 0, 0)));
}

void AppView::dropEvent(QDropEvent* event) {
  if (!file_drag_) {
    QWebEngineView::dropEvent(event);
    return;
  }
  file_drag_ = false;
  event->setDropAction(Qt::CopyAction);
  event->accept();
  // Paths are read again from the drop's own data, not kept from the enter event.
  const auto paths = local_paths(event->mimeData());
  const QPoint p = physical(event->position());
  if (bridge_) bridge_->deliver_drag_drop(QString::fromStdString(drop_payload_json(DropKind::Drop, paths, p.x(), p.y())));
}

// ---- AppWindow ----

AppWindow::AppWindow(const WindowDefinition& definition, QWebEngineProfile* profile, BridgeHost& host)
    : QWidget(nullptr), definition_(definition) {
  // Each definition flag adds one window flag. skip_taskbar maps to Qt::Tool and also gets the X11
  // state in eventFilter.
  Qt::WindowFlags flags = Qt::Window;
  if (!definition_.decorations) flags |= Qt::FramelessWindowHint;
  if (definition_.always_on_top) flags |= Qt::WindowStaysOnTopHint;
  if (definition_.skip_taskbar) flags |= Qt::Tool;
  if (!definition_.shadow) flags |= Qt::NoDropShadowWindowHint;
  setWindowFlags(flags);
  setWindowTitle(QString::fromStdString(definition_.title));
  setObjectName(QString::fromStdString(definition_.label));
  // A transparent window needs a translucent background with no autofill, and below a transparent
  // page colour too.
  if (definition_.transparent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
  }
  // Logical sizes rounded to whole pixels.
  resize(qRound(definition_.width), qRound(definition_.height));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  view_ = new AppView(this);
  // The page is parented to the view and uses the shared profile.
  page_ = new AppPage(profile, view_);
  if (definition_.transparent) page_->setBackgroundColor(Qt::transparent);
  QWebEngineSettings* settings = page_->settings();
  // Undecorated windows do not take focus when their page navigates.
  settings->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, definition_.decorations);

  // Parented to the window and named by its label, so the host can tell windows apart.
  bridge_ = new PageBridge(host, QString::fromStdString(definition_.label), this);
  view_->set_bridge(bridge_);
  auto* channel = new QWebChannel(page_);
  channel->registerObject(QStringLiteral("glimmerkite"), bridge_);
  page_->setWebChannel(channel, QWebEngineScript::MainWorld);

  QWebEngineScript bootstrap;
  bootstrap.setName(QStringLiteral("glimmerkite-bootstrap"));
  bootstrap.setSourceCode(page_bootstrap_script());
  // Injected into the top frame's main world at document creation, which puts it ahead of the
  // page's own scripts.
  bootstrap.setInjectionPoint(QWebEngineScript::DocumentCreation);
  bootstrap.setWorldId(QWebEngineScript::MainWorld);
  bootstrap.setRunsOnSubFrames(false);
  page_->scripts().insert(bootstrap);

  view_->setPage(page_);
  view_->setAcceptDrops(true);
  layout->addWidget(view_);
  setFocusProxy(view_);

  // The page asks for a window move through the bridge's dragRequested signal.
  connect(bridge_, &PageBridge::dragRequested, this, &AppWindow::start_move);
  // The window filters its own events only to catch Show for the taskbar state.
  if (definition_.skip_taskbar) installEventFilter(this);

  // Navigations that never ask acceptNavigationRequest (about:blank, for
  // one) still must not leave the window without its page.
  const QUrl home(QString::fromStdString(page_url(definition_.page)));
  // Any non-empty URL with another scheme sends the page back home; the program's own scheme
  // passes.
  connect(page_, &QWebEnginePage::urlChanged, this, [this, home](const QUrl& url) {
    if (url.isEmpty() || url.scheme() == QLatin1String(kPageScheme.data(), kPageScheme.size())) return;
    page_->setUrl(home);
  });
  // The first load; navigation from here on is policed by AppPage and the handler above.
  view_->setUrl(home);
}

bool AppWindow::eventFilter(QObject* watched, QEvent* event) {
  // Reached only for the native window that watch_exposure installed on.
  if (watched == exposure_window_.data() && event->type() == QEvent::Expose) {
    // Qt's view tells its page when the window is shown, hidden or
    // minimised, but not when the window manager unmaps it otherwise (on
    // another desktop, shaded): the page would go on drawing unseen.
    page_->setVisible(isVisible() && exposure_window_->isExposed());
    // Returning false lets the native window handle the expose as well.
    return false;
  }
  if (watched == this && event->type() == QEvent::Show && definition_.skip_taskbar) {
    // The window is about to be mapped: write the state so the window manager
    // reads it at map time, and confirm it once mapped.
    apply_skip_taskbar(windowHandle(), /*mapped=*/false);
    // Deferred to the next event-loop turn so the window is mapped by then, and skipped if it was
    // hidden meanwhile.
    QTimer::singleShot(0, this, [this] {
      if (isVisible()) apply_skip_taskbar(windowHandle(), /*mapped=*/true);
    });
  }
  return QWidget::eventFilter(watched, event);
}

// The native window exists once the widget is shown, and is made anew when
// Qt re-creates it.
void AppWindow::watch_exposure() {
  // Nothing to do for the same handle. The QPointer turns null when the old window is destroyed,
  // so no filter is removed then.
  QWindow* native = windowHandle();
  if (native == exposure_window_.data()) return;
  if (exposure_window_) exposure_window_->removeEventFilter(this);
  exposure_window_ = native;
  if (native != nullptr) native->installEventFilter(this);
}

void AppWindow::start_move() {
  // Ignored unless the window is shown and the left button is down.
  if (!isVisible() || !(QGuiApplication::mouseButtons() & Qt::LeftButton)) return;
  QWindow* native = windowHandle();
  // A missing handle, or false from startSystemMove, starts the manual move instead.
  if (native == nullptr || !native->startSystemMove()) {
    // No window manager support: follow the pointer ourselves until release.
    manual_move_ = true;
    // The cursor's offset from the frame's top-left corner. For example, a cursor at (500,300)
    // with the frame at (400,250) gives (100,50).
    manual_move_offset_ = QCursor::pos() - frameGeometry().topLeft();
    // Grabbing sends mouse events here even when the pointer leaves the window.
    grabMouse();
  }
}

// Safe to call repeatedly; only the first call releases the grab.
void AppWindow::end_manual_move() {
  if (!manual_move_) return;
  manual_move_ = false;
  releaseMouse();
}

bool AppWindow::event(QEvent* event) {
  // Every Show re-checks the native handle, since Qt may have made a new one.
  if (event->type() == QEvent::Show) watch_exposure();
  if (manual_move_) {
    switch (event->type()) {
      case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // A move without the left button means the release was missed, so the move ends there.
        if (!(mouse->buttons() & Qt::LeftButton)) {
          end_manual_move();
        } else {
          // The new top-left is the cursor minus the kept offset, so the grab point stays under
          // the pointer.
          move(mouse->globalPosition().toPoint() - manual_move_offset_);
        }
        // Consumed, so the view never sees mouse events during a manual move.
        return true;
      }
      case QEvent::MouseButtonRelease:
        end_manual_move();
        return true;
      // Hide and deactivation end the move, but still reach QWidget.
      case QEvent::Hide:
      case QEvent::WindowDeactivate:
        end_manual_move();
        break;
      default:
        break;
    }
  }
  return QWidget::event(event);
}

}  // namespace gk
