// What a global hotkey press does.
#pragma once

#include <cstdint>

#include "common/app_services.h"
#include "hotkeys/shortcuts.h"

namespace gk {

// Main thread for presses; releases return at once from any thread.
void handle_global_shortcut(AppHandle& app, const ShortcutSet& shortcuts, const Shortcut& shortcut,
                            KeyState state);
void trigger_emote_by_hotkey(AppHandle& app, std::uint8_t digit);

}  // namespace gk
