// Glimmerkite's entry: builds the application out of the platform services,
// opens the three windows, runs the setup hook and then the event loop.
#include <QApplication>
#include <QIcon>
#include <QLoggingCategory>
#include <QWebEngineProfile>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "audio/pulse_audio_backend.h"
#include "commands/hotkey_actions.h"
#include "commands/setup_app.h"
#include "hotkeys/shortcuts.h"
#include "hotkeys/x11_hotkey_service.h"
#include "images/platform_image_decoder.h"
#include "images/qt_file_dialog.h"
#include "shell/app_config.h"
#include "shell/env_lookup.h"
#include "shell/graphics_probe.h"
#include "shell/log_rules.h"
#include "shell/page_schemes.h"
#include "shell/qt_app.h"

namespace {

constexpr int kFailureExitCode = 101;

[[noreturn]] void fail(const std::string& error) {
  std::fprintf(stderr, "error while running Glimmerkite: %s\n", error.c_str());
  std::fflush(stderr);
  std::_Exit(kFailureExitCode);
}

// The windows need X11 (positions, stacking, taskbar state, key grabs); on a
// Wayland session the program runs through XWayland.
void prepare_platform_environment() {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
  // The web engine refuses to start as root with its sandbox on.
  if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) {
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  }
}

// Qt aborts without a usable message when the X display cannot be opened;
// check first so the failure is reported like any other. Answers the open
// connection, or null when the program does not run on X; the caller closes it.
xcb_connection_t* open_display() {
  if (qgetenv("QT_QPA_PLATFORM") != "xcb") return nullptr;
  int screen = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen);
  if (c != nullptr && xcb_connection_has_error(c) == 0) return c;
  if (c != nullptr) xcb_disconnect(c);
  const QByteArray display = qgetenv("DISPLAY");
  fail(display.isEmpty() ? std::string("no X display (DISPLAY is not set)")
                         : "cannot open X display \"" + display.toStdString() + "\"");
}

// Software rendering for the web engine and Qt Quick on a machine without a
// GPU that would draw; what the user set in their own variables wins.
void prepare_rendering_environment(xcb_connection_t* x) {
  const gk::RenderingChoice choice = gk::choose_rendering(gk::probe_graphics(x), gk::process_env);
  for (const gk::EnvSetting& setting : choice.settings) {
    qputenv(setting.name.c_str(), QByteArray::fromStdString(setting.value));
  }
}

// Keeps the web engine's start-up report off standard error unless the user's
// own logging rules ask for it.
void quiet_startup_report() {
  QLoggingCategory::setFilterRules(QString::fromStdString(gk::startup_log_rules(gk::process_env)));
}

QIcon window_icon() { return QIcon(QStringLiteral(":/icons/16x16.png")); }

}  // namespace

int main(int argc, char** argv) {
  // The program takes no command-line arguments. Qt reads options of its own
  // from the arguments it is given (-platform, -display, -style, -reverse,
  // ...) and the web engine hands everything after --webEngineArgs to
  // Chromium, so Qt gets the program's name alone. QApplication keeps
  // references to both, hence the static storage.
  static char fallback_name[] = "glimmerkite";
  static char* qt_argv[] = {argc > 0 && argv[0] != nullptr ? argv[0] : fallback_name, nullptr};
  static int qt_argc = 1;

  // Two equal copies of the hotkey bindings: one for the press handler, one
  // for the setup hook that registers them.
  const gk::ShortcutSet handler_shortcuts = gk::ShortcutSet::build();
  const gk::ShortcutSet setup_shortcuts = gk::ShortcutSet::build();

  prepare_platform_environment();
  xcb_connection_t* display = open_display();
  prepare_rendering_environment(display);
  if (display != nullptr) xcb_disconnect(display);
  quiet_startup_report();

  try {
    gk::register_page_schemes();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication qapp(qt_argc, qt_argv);
    const gk::AppConfig config = gk::AppConfig::built_in();
    QApplication::setApplicationName(QString::fromStdString(config.identity.package_name));
    QApplication::setApplicationVersion(QString::fromStdString(config.identity.version));
    QApplication::setDesktopFileName(QString::fromStdString(config.identity.package_name));  // glimmerkite.desktop
    QApplication::setWindowIcon(window_icon());

    // The web engine starts here, and sets environment variables as it does:
    // before any thread of ours runs, because glibc's setenv may free the
    // array that getenv in another thread is reading (the sound server's
    // client library reads the environment whenever it connects).
    // Page storage lives only as long as the process: everything the user
    // sets is kept in config.json.
    auto* profile = new QWebEngineProfile(&qapp);
    profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    gk::install_page_scheme_handlers(profile);

    const std::unique_ptr<gk::ImageDecoder> image_decoder = gk::make_platform_image_decoder();
    const std::unique_ptr<gk::FileDialog> file_dialog = gk::make_qt_file_dialog();
    const std::unique_ptr<gk::AudioBackend> audio_backend = gk::make_pulse_audio_backend();
    gk::PlatformServices services;
    services.image_decoder = image_decoder.get();
    services.file_dialog = file_dialog.get();
    services.audio_backend = audio_backend.get();

    gk::QtApp app(config, services);

    const std::unique_ptr<gk::GlobalHotkeyService> hotkeys = gk::make_x11_hotkey_service();
    hotkeys->set_handler([&app, &handler_shortcuts](const gk::Shortcut& shortcut, gk::KeyState state) {
      gk::handle_global_shortcut(app, handler_shortcuts, shortcut, state);
    });

    app.create_windows(profile);
    gk::setup_app(app, setup_shortcuts, *hotkeys);
    app.show_initial_windows();

    const int code = qapp.exec();
    // Nothing is torn down at exit: settings are saved after every change and
    // the audio thread is detached, so leave without running destructors that
    // it might race with.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
  } catch (const std::exception& e) {
    fail(e.what());
  }
}
