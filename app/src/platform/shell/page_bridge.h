// The native end of one page's `window.glimmerkite`: published on the page's
// web channel as the object "glimmerkite". Lives on the main thread.
#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <string>

namespace gk {

class CommandResult;

// What a bridge asks of the application. Main thread.
class BridgeHost {
 public:
  virtual ~BridgeHost() = default;
  // Runs one page command; `answer` is called exactly once, from any thread.
  virtual void run_command(const std::string& name, const std::string& args_json,
                           std::function<void(bool ok, const std::string& text)> answer) = 0;
};

class PageBridge : public QObject {
  Q_OBJECT
 public:
  PageBridge(BridgeHost& host, QString label, QObject* parent = nullptr);
  const QString& label() const { return label_; }

  // Called by the page. `callId` comes back with the answer.
  Q_INVOKABLE void invoke(int callId, const QString& command, const QString& argsJson);
  // The page saw a left press on a drag region: move the window natively.
  Q_INVOKABLE void startDragging();
  // The events the page has listeners for: the whole set once the page has
  // connected to the signals, then each change as it happens.
  Q_INVOKABLE void listenTo(const QStringList& events);
  Q_INVOKABLE void setListening(const QString& event, bool listening);

  // Whether the page listens to `event` now. Main thread.
  bool listens_to(const QString& event) const { return listened_.contains(event); }
  // Delivers one event to the page, which sees only the events it listens
  // to; an event it has no listener for is not sent at all. Main thread.
  void deliver_event(const QString& event, const QString& payload_json) {
    if (listens_to(event)) Q_EMIT eventEmitted(event, payload_json);
  }
  void deliver_drag_drop(const QString& payload_json) { Q_EMIT dragDropEvent(payload_json); }

 Q_SIGNALS:
  void answered(int callId, bool ok, const QString& text);
  void eventEmitted(const QString& event, const QString& payloadJson);
  void dragDropEvent(const QString& payloadJson);
  // Emitted for startDragging; the window performs the move.
  void dragRequested();

 private:
  BridgeHost& host_;
  QString label_;
  QSet<QString> listened_;
};

// The script injected into every page before its own scripts: the web
// channel client followed by the `window.glimmerkite` API.
QString page_bootstrap_script();

}  // namespace gk
