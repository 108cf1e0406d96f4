// What the machine offers for drawing with a GPU, read cheaply before Qt
// starts: the DRM render nodes and their kernel drivers (from /dev/dri and
// sysfs, without opening a device, which could wake a sleeping GPU) and the
// X server's GL extensions. rendering_path.h decides from these facts.
#pragma once

#include <xcb/xcb.h>

#include "shell/rendering_path.h"

namespace gk {

// `x`: an open connection to the X server the program will use, or null when
// it does not run on X. Main thread, before Qt starts.
GraphicsFacts probe_graphics(xcb_connection_t* x);

}  // namespace gk
