// The two URL schemes of the web views: the program's own pages, compiled in
// as resources under ":/pages/", and local files served by their path.
#pragma once

#include <QWebEngineUrlSchemeHandler>

class QWebEngineProfile;

namespace gk {

// Registers both schemes with the web engine. Must run before the
// QApplication exists.
void register_page_schemes();

// Installs the handlers of both schemes on `profile`.
void install_page_scheme_handlers(QWebEngineProfile* profile);

// Serves the compiled-in page files by path. Main thread.
class PageSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
  void requestStarted(QWebEngineUrlRequestJob* job) override;
};

// Serves any local file by its absolute path, to the program's own pages only.
// Main thread.
class LocalFileSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
  void requestStarted(QWebEngineUrlRequestJob* job) override;
};

}  // namespace gk
