// Start-up: wires the store, the audio engine, the windows and the hotkeys
// together once the three windows exist.
#pragma once

#include "common/app_services.h"
#include "hotkeys/shortcuts.h"

namespace gk {

// Runs once on the main thread after the windows exist. Writes
// "failed to resolve app data dir: <error>" to standard error and exits with
// code 101 when the application-data folder cannot be resolved.
void setup_app(AppHandle& app, const ShortcutSet& shortcuts, GlobalHotkeyService& hotkeys);

}  // namespace gk
