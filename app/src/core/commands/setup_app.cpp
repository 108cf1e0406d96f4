// Scaffolding: replaced by the real start-up.
#include "commands/setup_app.h"

namespace gk {
void setup_app(AppHandle&, const ShortcutSet&, GlobalHotkeyService&) {}
}  // namespace gk
