// Scaffolding: replaced by the real hotkey actions.
#include "commands/hotkey_actions.h"

namespace gk {
void handle_global_shortcut(AppHandle&, const ShortcutSet&, const Shortcut&, KeyState) {}
void trigger_emote_by_hotkey(AppHandle&, std::uint8_t) {}
}  // namespace gk
