// The Qt/X11 implementation of WindowHandle for the program's top-level windows.
#pragma once

#include <memory>
#include <string>

#include "common/app_services.h"

class QWidget;

namespace gk {

// Wraps an existing top-level widget. The widget must outlive the handle, or
// the handle's operations fail with "window is closed" once it is destroyed.
// Positions and sizes given to the handle are logical pixels, placed on the
// nearest physical pixel. The current monitor is the one holding the window's
// centre (else the nearest), in physical pixels. The registered handler hears of every change of the
// window's geometry, in physical pixels, shown or hidden: size first, then
// position, on the main thread, after the widget has handled them. Changes
// made before a handler is registered (the start-up placement) and events that
// change nothing (those Qt replays when it shows a window) are not reported.
// Main thread only.
std::unique_ptr<WindowHandle> make_qt_window_handle(QWidget* window, std::string label);

}  // namespace gk
