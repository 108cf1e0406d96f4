// Start-up: wires the store, the audio engine, the windows and the hotkeys
// together once the three windows exist.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/app_services.h"
#include "hotkeys/shortcuts.h"

namespace gk {

// Runs once on the main thread after the windows exist. Writes
// "failed to resolve app data dir: <error>" to standard error and exits with
// code 101 when the application-data folder cannot be resolved.
void setup_app(AppHandle& app, const ShortcutSet& shortcuts, GlobalHotkeyService& hotkeys);

// What the start-up does when it cannot go on, given the whole message.
using StartupStop = std::function<void(const std::string& message)>;

// The same start-up with its stop replaced (the default is stop_startup).
// Returns false when it stopped early, which only happens when `stop`
// returns instead of ending the process.
bool setup_app(AppHandle& app, const ShortcutSet& shortcuts, GlobalHotkeyService& hotkeys,
               const StartupStop& stop);

// "<what>: <error>", e.g. "failed to resolve app data dir: unknown path".
std::string startup_failure_message(std::string_view what, std::string_view error);

// Writes `message` as one line to standard error and ends the process with
// exit code 101, running no exit handlers (the windows and threads are left
// to the system). Any thread.
[[noreturn]] void stop_startup(const std::string& message);

}  // namespace gk
