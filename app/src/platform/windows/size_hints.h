// The size limits in a window's WM_NORMAL_HINTS, through which a window that
// may not be resized is held at its size, and the order of X requests and
// events by their sequence numbers.
#pragma once

#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

namespace gk {

// A window's inner size in physical pixels: width, height.
using PhysicalSize = std::pair<std::uint32_t, std::uint32_t>;

// WM_SIZE_HINTS as its 18 32-bit fields (ICCCM 4.1.2.3): flags, 4 unused,
// minimum, maximum, increments, aspects, base size, gravity.
using SizeHints = std::array<std::uint32_t, 18>;

// `hints` with the minimum and the maximum both set to `size`, or both
// cleared without one; every other field and flag as it was.
SizeHints with_size_limits(SizeHints hints, std::optional<PhysicalSize> size);

// Sets the minimum and maximum of the window's WM_NORMAL_HINTS to `size`
// (clears them without one), keeping what else is there; writes nothing
// when they already say so.
void write_size_limits(xcb_connection_t* connection, xcb_window_t window, std::optional<PhysicalSize> size);

// Whether the X server had handled the request numbered `request` when it
// sent the event numbered `event` (32-bit sequence numbers, which wrap
// around).
bool sequence_reached(std::uint32_t event, std::uint32_t request);

}  // namespace gk
