// EWMH window states that Qt's window flags do not cover. Main thread.
#pragma once

class QWindow;

namespace gk {

// Keeps the window out of the taskbar and the pager
// (_NET_WM_STATE_SKIP_TASKBAR, _NET_WM_STATE_SKIP_PAGER). For a window that
// is not mapped the property is written directly, so the window manager reads
// it when the window is mapped; for a mapped one the window manager is asked
// with a client message. Does nothing outside X11.
void apply_skip_taskbar(QWindow* window, bool mapped);

}  // namespace gk
