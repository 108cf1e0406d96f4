/*
 * Implements the application handle on Qt. It creates the configured windows and their handles and
 * broadcasts events to every page's bridge on the main thread. It runs page commands through the
 * dispatcher, so each request gets one answer. Platform services are passed out by reference; if
 * one is missing, the process exits with status 101. Background tasks run on a pool of up to four
 * threads.
 */
#include "shell/qt_app.h"

#include <QMetaObject>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "commands/dispatch.h"
#include "shell/app_data_dir.h"
#include "shell/app_window.h"
#include "shell/event_names.h"
#include "windows/qt_window_handle.h"

namespace gk {
namespace {

// _Exit skips destructors and atexit handlers, so the message is flushed first.
[[noreturn]] void missing_service(const char* what) {
  std::fprintf(stderr, "error while running Glimmerkite: %s is not available in this build\n", what);
  std::fflush(stderr);
  std::_Exit(101);
}

// One request's answer: sent at most once. A request whose every responder
// is dropped unanswered is rejected instead of leaving the page waiting.
class PendingAnswer {
 public:
  PendingAnswer(std::string name, std::function<void(bool, const std::string&)> answer)
      : name_(std::move(name)), answer_(std::move(answer)) {}
  // Runs once the last copy of the Responder and run_command's own pointer are gone. If nothing
  // was sent, the page gets a rejection that names the command instead of waiting forever.
  ~PendingAnswer() {
    if (!sent_.load()) answer_(false, "Command " + name_ + " gave no answer");
  }
  void send(bool ok, const std::string& text) {
    // Only the first send, from whatever thread, reaches `answer_`; later ones are dropped.
    if (!sent_.exchange(true)) answer_(ok, text);
  }

 private:
  std::string name_;
  std::function<void(bool, const std::string&)> answer_;
  std::atomic<bool> sent_{false};
};

}  // namespace

QtApp::QtApp(AppConfig config, PlatformServices services)
    : config_(std::move(config)),
      services_(services),
      wall_clock_(system_wall_clock()),
      monotonic_clock_(system_monotonic_clock()) {
  // Background tasks (the file dialog command, the first microphone list)
  // block while they wait; keep a few threads so one open dialog does not
  // hold up another task.
  tasks_.setMaxThreadCount(4);
}

QtApp::~QtApp() {
  for (auto* w : windows_) delete w;
}

void QtApp::create_windows(QWebEngineProfile* profile) {
  for (const WindowDefinition& definition : config_.windows) {
    auto* window = new AppWindow(definition, profile, *this);
    // Every window gets its native window now, shown or not, so that it can
    // be placed and configured before it first appears.
    window->winId();
    windows_.push_back(window);
    handles_.emplace(definition.label, make_qt_window_handle(window, definition.label));
  }
}

void QtApp::show_initial_windows() {
  for (AppWindow* window : windows_) {
    if (window->definition().visible) window->show();
  }
}

AppWindow* QtApp::app_window(std::string_view label) const {
  for (AppWindow* w : windows_) {
    if (w->definition().label == label) return w;
  }
  return nullptr;
}

void QtApp::emit(std::string_view event, std::string_view payload_json) {
  // Invalid names are dropped without notice.
  if (!is_valid_event_name(event)) return;
  QString name = QString::fromUtf8(event.data(), static_cast<qsizetype>(event.size()));
  QString payload = QString::fromUtf8(payload_json.data(), static_cast<qsizetype>(payload_json.size()));
  // `context_` belongs to the thread that built the QtApp, the main thread. The views were copied
  // into QStrings above because the queued delivery outlives this call.
  if (QThread::currentThread() == context_.thread()) {
    deliver(name, payload);
    return;
  }
  QMetaObject::invokeMethod(
      &context_, [this, name = std::move(name), payload = std::move(payload)] { deliver(name, payload); },
      Qt::QueuedConnection);
}

// Each bridge still filters the event by its page's listened names.
void QtApp::deliver(const QString& event, const QString& payload_json) {
  for (AppWindow* w : windows_) w->bridge()->deliver_event(event, payload_json);
}

WindowHandle* QtApp::window(std::string_view label) {
  // The transparent comparator lets a string_view look up without building a std::string.
  auto it = handles_.find(label);
  return it == handles_.end() ? nullptr : it->second.get();
}

Expected<std::filesystem::path> QtApp::app_data_dir() { return resolve_app_data_dir(config_.identity.identifier); }

ImageDecoder& QtApp::image_decoder() {
  if (services_.image_decoder == nullptr) missing_service("the image decoder");
  return *services_.image_decoder;
}

FileDialog& QtApp::file_dialog() {
  if (services_.file_dialog == nullptr) missing_service("the file dialog");
  return *services_.file_dialog;
}

AudioBackend& QtApp::audio_backend() {
  if (services_.audio_backend == nullptr) missing_service("audio capture");
  return *services_.audio_backend;
}

void QtApp::spawn_task(std::function<void()> task) {
  tasks_.start([task = std::move(task)] {
    try {
      task();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "background task failed: %s\n", e.what());
    }
  });
}

void QtApp::run_command(const std::string& name, const std::string& args_json,
                        std::function<void(bool ok, const std::string& text)> answer) {
  auto pending = std::make_shared<PendingAnswer>(name, std::move(answer));
  // Copies of the responder share `pending`, so a command may answer later from a background task.
  Responder respond = [pending](const CommandResult& result) {
    pending->send(result.ok(), result.ok() ? result.json() : result.error());
  };
  try {
    // False means no command has that name. An exception thrown while dispatching becomes an error
    // answer; if a send already happened, that later send is ignored.
    if (!dispatch_command(*this, name, args_json, respond)) pending->send(false, command_not_found_text(name));
  } catch (const std::exception& e) {
    pending->send(false, e.what());
  }
}

}  // namespace gk
