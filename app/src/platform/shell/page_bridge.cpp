/*
 * Connects one page to the application. The page calls invoke with a numbered call, the host runs
 * the command, and the answer returns through the answered signal, moved onto the bridge's thread
 * when it arrives from elsewhere. The page also reports which event names it listens to; they are
 * kept in a set that deliver_event checks before sending. page_bootstrap_script builds the page
 * side: it connects to the channel, signs up for events and exposes window.glimmerkite.
 */
#include "shell/page_bridge.h"

#include <QFile>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

namespace gk {

PageBridge::PageBridge(BridgeHost& host, QString label, QObject* parent)
    : QObject(parent), host_(host), label_(std::move(label)) {}

void PageBridge::invoke(int callId, const QString& command, const QString& argsJson) {
  // The answer may come after the bridge is destroyed, and from any thread; every path below
  // checks this guard before it touches the bridge.
  QPointer<PageBridge> self(this);
  host_.run_command(command.toStdString(), argsJson.toStdString(),
                    [self, callId](bool ok, const std::string& text) {
                      // `text` is only a reference that ends with this call, so an owned copy is
                      // made before the send is queued.
                      QString qtext = QString::fromStdString(text);
                      // Checks `self` again when it runs, because in the queued case the bridge
                      // can be destroyed between queueing and running.
                      auto send = [self, callId, ok, qtext] {
                        if (self) Q_EMIT self->answered(callId, ok, qtext);
                      };
                      // Answers from background tasks go back through the main thread.
                      if (self && QThread::currentThread() == self->thread()) {
                        send();
                      } else if (self) {
                        // Posted with the bridge as context, so `send` runs in the event loop of
                        // the bridge's own thread.
                        QMetaObject::invokeMethod(self.data(), send, Qt::QueuedConnection);
                      }
                    });
}

void PageBridge::startDragging() { Q_EMIT dragRequested(); }

// Replaces the whole set. This is the page's full list, sent once it has connected, and duplicate
// names collapse into one.
void PageBridge::listenTo(const QStringList& events) { listened_ = QSet<QString>(events.begin(), events.end()); }

// One name at a time, as the page gains its first handler for a name or loses its last; removing a
// name that is absent does nothing.
void PageBridge::setListening(const QString& event, bool listening) {
  if (listening) {
    listened_.insert(event);
  } else {
    listened_.remove(event);
  }
}

// Starts with the web channel client read from Qt's resources. When that resource cannot be
// opened, `script` holds only the API part appended below.
QString page_bootstrap_script() {
  QString script;
  QFile channel(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  if (channel.open(QIODevice::ReadOnly)) script = QString::fromUtf8(channel.readAll());
  // The API script that follows runs once per page: it returns early if window.glimmerkite already
  // exists, and it defines that object as frozen and non-configurable. Page zoom by Ctrl+wheel is
  // prevented, window.open returns null, and a left press on a drag region asks the native side to
  // move the window.
  script += QStringLiteral("\n");
  // connect polls for the channel transport: 10 immediate retries, then every 10 ms, and gives up
  // after 1000 attempts. Call ids run from 1 to 2147483647 and then wrap back to 1, so they fit
  // the native int. Arguments that are null or undefined are sent as {}. Arguments that cannot be
  // stringified reject the call without sending it. convertFileSrc encodes each path segment and
  // keeps the slashes: "/a b/c.png" becomes "glimmerkite-file:/a%20b/c.png".
  script += QString::fromUtf8(R"JS(
(function () {
  'use strict';
  if (window.glimmerkite) return;

  var bridge = null;
  var waiting = [];            // work queued until the channel is connected
  var nextCallId = 1;
  var calls = new Map();       // call id -> { resolve, reject }
  var listeners = new Map();   // event name -> Map(listener id -> handler)
  var nextListenerId = 1;
  var dropHandlers = new Map();
  var connectAcks = [];        // listen() calls made before the channel connected
  var known = new Map();       // event name -> promise: the native side knows of its listeners

  function whenConnected(work) {
    if (bridge) work(); else waiting.push(work);
  }

  function report(where, error) {
    console.error('glimmerkite: ' + where + ':', error);
  }

  function onAnswer(callId, ok, text) {
    var call = calls.get(callId);
    if (!call) return;
    calls.delete(callId);
    if (!ok) { call.reject(text); return; }
    var value;
    try { value = JSON.parse(text); } catch (e) { call.reject('Invalid answer: ' + e); return; }
    call.resolve(value);
  }

  function onEvent(name, payloadText) {
    var handlers = listeners.get(name);
    if (!handlers || handlers.size === 0) return;
    var payload;
    try { payload = JSON.parse(payloadText); } catch (e) { report('bad payload of ' + name, e); return; }
    Array.from(handlers.values()).forEach(function (handler) {
      try { handler({ event: name, payload: payload }); } catch (e) { report('listener of ' + name, e); }
    });
  }

  function onDragDrop(payloadText) {
    var payload;
    try { payload = JSON.parse(payloadText); } catch (e) { return; }
    Array.from(dropHandlers.values()).forEach(function (handler) {
      try { handler({ payload: payload }); } catch (e) { report('drag-drop handler', e); }
    });
  }

  function connect(attempt) {
    if (typeof qt === 'undefined' || !qt.webChannelTransport) {
      if (attempt < 1000) setTimeout(function () { connect(attempt + 1); }, attempt < 10 ? 0 : 10);
      else report('connect', 'no native channel');
      return;
    }
    new QWebChannel(qt.webChannelTransport, function (channel) {
      var b = channel.objects.glimmerkite;
      // Connected first, signed up after: the native side sends an event
      // only to a page that listens to it, and the channel passes a signal
      // on only once the page has connected it. The channel takes a page's
      // messages in order, so from the moment the native side takes the
      // sign-up, every event it lets through reaches the page; the answer,
      // and with it every listen() so far, comes after that moment.
      b.answered.connect(onAnswer);
      b.eventEmitted.connect(onEvent);
      b.dragDropEvent.connect(onDragDrop);
      b.listenTo(listenedNames(), function () {
        var acknowledged = connectAcks;
        connectAcks = [];
        acknowledged.forEach(function (resolve) { resolve(); });
      });
      bridge = b;
      var queued = waiting;
      waiting = [];
      queued.forEach(function (work) { work(); });
    });
  }

  function addHandler(map, handler, onEmpty) {
    var id = nextListenerId++;
    map.set(id, handler);
    var removed = false;
    return function unlisten() {
      if (removed) return;
      removed = true;
      map.delete(id);
      if (map.size === 0 && onEmpty) onEmpty();
    };
  }

  // The native side sends a page only the events it has listeners for, so
  // it hears of each event name's first listener and of its last one gone.
  function listenedNames() {
    var names = [];
    listeners.forEach(function (handlers, name) { if (handlers.size > 0) names.push(name); });
    return names;
  }

  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      var argsText;
      try {
        argsText = JSON.stringify(args === undefined || args === null ? {} : args);
      } catch (e) {
        reject(String(e));
        return;
      }
      var callId = nextCallId;
      nextCallId = nextCallId >= 2147483647 ? 1 : nextCallId + 1;
      calls.set(callId, { resolve: resolve, reject: reject });
      whenConnected(function () { bridge.invoke(callId, String(command), argsText); });
    });
  }

  // Resolves with the unlisten function once the native side knows of the
  // listener: every event sent from then on reaches it.
  function listen(eventName, handler) {
    if (typeof handler !== 'function') return Promise.reject('handler must be a function');
    var name = String(eventName);
    if (!listeners.has(name)) listeners.set(name, new Map());
    var handlers = listeners.get(name);
    var first = handlers.size === 0;
    var unlisten = addHandler(handlers, handler, function () {
      known.delete(name);
      if (bridge) bridge.setListening(name, false);
    });
    if (first) {
      known.set(name, new Promise(function (resolve) {
        if (bridge) bridge.setListening(name, true, function () { resolve(); });
        else connectAcks.push(resolve);
      }));
    }
    return known.get(name).then(function () { return unlisten; });
  }

  function onDragDropEvent(handler) {
    if (typeof handler !== 'function') return Promise.reject('handler must be a function');
    return Promise.resolve(addHandler(dropHandlers, handler));
  }

  function convertFileSrc(path) {
    var text = String(path);
    return 'glimmerkite-file:' + text.split('/').map(encodeURIComponent).join('/');
  }

  // A left press directly on an element marked data-drag-region="" or
  // anywhere inside one marked data-drag-region="deep" moves the window.
  function isDragRegion(target) {
    if (!(target instanceof Element)) return false;
    if (target.getAttribute('data-drag-region') === '') return true;
    return target.closest('[data-drag-region="deep"]') !== null;
  }
  document.addEventListener('mousedown', function (e) {
    if (e.button !== 0 || !isDragRegion(e.target)) return;
    e.preventDefault();
    whenConnected(function () { bridge.startDragging(); });
  }, true);

  // Page zoom is off: Ctrl+wheel (and the pinch it stands for) would zoom
  // the page unless its default is prevented. Listeners still see the event.
  window.addEventListener('wheel', function (e) {
    if (e.ctrlKey) e.preventDefault();
  }, { passive: false, capture: true });

  // Pages never open windows of their own.
  window.open = function () { return null; };

  Object.defineProperty(window, 'glimmerkite', {
    value: Object.freeze({
      invoke: invoke,
      listen: listen,
      convertFileSrc: convertFileSrc,
      onDragDropEvent: onDragDropEvent
    }),
    writable: false,
    configurable: false,
    enumerable: true
  });

  connect(0);
})();
)JS");
  // listen resolves only after the native side has acknowledged the name. For the first handler of
  // a name this comes through the setListening callback, or through the listenTo callback if the
  // channel was not yet connected. When the last handler goes, the pending promise is dropped, so
  // a later listen signs up again.
  return script;
}

}  // namespace gk
