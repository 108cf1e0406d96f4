// The Qt/X11 implementation of WindowHandle for the program's top-level windows.
#pragma once

#include <memory>
#include <string>

#include "common/app_services.h"

class QWidget;

namespace gk {

// Wraps an existing top-level widget. The widget must outlive the handle, or
// the handle's operations fail with "window is closed" once it is destroyed.
// Positions and sizes given to the handle are logical pixels; events handed to
// the registered handler carry physical pixels (logical × device pixel ratio,
// rounded) and arrive on the main thread, after the widget has handled them.
// Main thread only.
std::unique_ptr<WindowHandle> make_qt_window_handle(QWidget* window, std::string label);

}  // namespace gk
