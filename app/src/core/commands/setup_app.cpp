#include "commands/setup_app.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "audio/audio_engine.h"
#include "commands/commands.h"
#include "store/settings_manager.h"
#include "windows/window_manager.h"

namespace gk {
namespace {

// The application handle outlives every object of the start-up, so its clocks
// can be shared without ownership.
template <class Clock>
std::shared_ptr<const Clock> unowned(const Clock& clock) {
  return std::shared_ptr<const Clock>(std::shared_ptr<const Clock>{}, &clock);
}

}  // namespace

std::string startup_failure_message(std::string_view what, std::string_view error) {
  std::string out(what);
  out.append(": ").append(error);
  return out;
}

void stop_startup(const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

void setup_app(AppHandle& app, const ShortcutSet& shortcuts, GlobalHotkeyService& hotkeys) {
  setup_app(app, shortcuts, hotkeys, [](const std::string& message) { stop_startup(message); });
}

bool setup_app(AppHandle& app, const ShortcutSet& shortcuts, GlobalHotkeyService& hotkeys,
               const StartupStop& stop) {
  // The folder that holds config.json and the frames.
  const auto data_dir = app.app_data_dir();
  if (!data_dir) {
    stop(startup_failure_message("failed to resolve app data dir", data_dir.error()));
    return false;
  }

  std::shared_ptr<SettingsManager> settings =
      SettingsManager::load(data_dir.value(), unowned(app.monotonic_clock()), unowned(app.wall_clock()));
  const Settings s = settings->current_settings();

  // The engine starts with the stored values as they are; only the setters
  // clamp what goes into the live cells.
  std::shared_ptr<AudioEngine> audio = start_audio_engine(app, s.sensitivityThreshold, s.noiseGateThreshold,
                                                          s.mouthHoldTimeMs, s.agcEnabled);
  auto windows = std::make_shared<WindowManager>(app, settings);

  app.manage(std::make_shared<const AppState>(AppState{settings, audio, windows}));

  // No stored choice opens the system's default input device.
  send_audio_command(*audio, AudioCommand::start(s.microphoneDeviceId));

  // Frames whose files are gone are dropped as an ordinary, undoable change.
  (void)settings->prune_missing_paths();

  setup_character_window(*windows);
  setup_emote_window(*windows);

  // A shortcut another program holds is skipped; the rest still register.
  for (const Shortcut& shortcut : shortcuts.registration_order()) {
    (void)hotkeys.register_shortcut(shortcut);
  }

  emit_settings_updated(app, *settings);
  emit_profiles_updated(app, *settings);
  return true;
}

}  // namespace gk
