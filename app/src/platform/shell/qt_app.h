// The application handle on Qt: the three windows, event broadcasts to every
// page, the page command channel, the application-data folder and the
// platform services the command bodies use.
#pragma once

#include <QObject>
#include <QThreadPool>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/app_services.h"
#include "shell/app_config.h"
#include "shell/page_bridge.h"

class QWebEngineProfile;

namespace gk {

class AppWindow;

// Platform services owned elsewhere (by main); they outlive the QtApp.
struct PlatformServices {
  ImageDecoder* image_decoder = nullptr;
  FileDialog* file_dialog = nullptr;
  AudioBackend* audio_backend = nullptr;
};

class QtApp final : public AppHandle, public BridgeHost {
 public:
  QtApp(AppConfig config, PlatformServices services);
  ~QtApp() override;
  QtApp(const QtApp&) = delete;
  QtApp& operator=(const QtApp&) = delete;

  // Creates the configured windows in order, each loading its page; none is
  // shown yet. Main thread, once.
  void create_windows(QWebEngineProfile* profile);
  // Shows the windows that are visible at start. Called once the setup hook
  // has placed them, so that the window manager maps each where the program
  // put it, not where it would have placed it first. Main thread, once.
  void show_initial_windows();
  AppWindow* app_window(std::string_view label) const;
  const AppConfig& config() const { return config_; }

  // EventSink. Any thread: delivery happens on the main thread.
  void emit(std::string_view event, std::string_view payload_json) override;
  // AppHandle.
  WindowHandle* window(std::string_view label) override;
  Expected<std::filesystem::path> app_data_dir() override;
  ImageDecoder& image_decoder() override;
  FileDialog& file_dialog() override;
  AudioBackend& audio_backend() override;
  void spawn_task(std::function<void()> task) override;
  const WallClock& wall_clock() override { return *wall_clock_; }
  const MonotonicClock& monotonic_clock() override { return *monotonic_clock_; }

  // BridgeHost. Main thread.
  void run_command(const std::string& name, const std::string& args_json,
                   std::function<void(bool ok, const std::string& text)> answer) override;

 private:
  void deliver(const QString& event, const QString& payload_json);

  AppConfig config_;
  PlatformServices services_;
  std::shared_ptr<const WallClock> wall_clock_;
  std::shared_ptr<const MonotonicClock> monotonic_clock_;
  QObject context_;  // main-thread target of queued deliveries
  QThreadPool tasks_;
  std::vector<AppWindow*> windows_;  // owned by Qt (top-level widgets)
  std::map<std::string, std::unique_ptr<WindowHandle>, std::less<>> handles_;
};

}  // namespace gk
