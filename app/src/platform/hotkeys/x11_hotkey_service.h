// Global hotkeys on X11: passive key grabs on the root window through a
// connection of the service's own, read on the main thread.
#pragma once

#include <memory>

#include "hotkeys/shortcuts.h"

namespace gk {

// Call on the main thread after the QApplication exists.
std::unique_ptr<gk::GlobalHotkeyService> make_x11_hotkey_service();

}  // namespace gk
