// One top-level window of the program: a QWidget holding the web view that
// shows one of the program's pages. Main thread.
#pragma once

#include <QPoint>
#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>

#include "shell/app_config.h"

class QWebEngineProfile;
class QWindow;

namespace gk {

class BridgeHost;
class PageBridge;

// A page that stays on the program's own pages: navigation elsewhere and
// new windows are refused.
class AppPage : public QWebEnginePage {
  Q_OBJECT
 public:
  using QWebEnginePage::QWebEnginePage;

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;
};

// The web view: files dragged onto it become drag-drop events for the page
// (the page never sees them as a navigation), page zoom is off, and the
// context menu offers only editing actions.
class AppView : public QWebEngineView {
  Q_OBJECT
 public:
  using QWebEngineView::QWebEngineView;
  void set_bridge(PageBridge* bridge) { bridge_ = bridge; }

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  QPoint physical(const QPointF& logical) const;
  PageBridge* bridge_ = nullptr;
  bool file_drag_ = false;
};

class AppWindow : public QWidget {
  Q_OBJECT
 public:
  AppWindow(const WindowDefinition& definition, QWebEngineProfile* profile, BridgeHost& host);
  const WindowDefinition& definition() const { return definition_; }
  AppView* view() const { return view_; }
  AppPage* page() const { return page_; }
  PageBridge* bridge() const { return bridge_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void start_move();
  void end_manual_move();
  void watch_exposure();

  WindowDefinition definition_;
  AppView* view_ = nullptr;
  AppPage* page_ = nullptr;
  PageBridge* bridge_ = nullptr;
  bool manual_move_ = false;
  QPointer<QWindow> exposure_window_;  // watched for exposure, see eventFilter
  QPoint manual_move_offset_;
};

}  // namespace gk
