/*
 * Sets or clears a window's size limits in its WM_NORMAL_HINTS property, and compares X request
 * sequence numbers. write_size_limits reads the hints, lets with_size_limits change only the
 * minimum and maximum size, and writes them back when that changed anything.
 */
#include "windows/size_hints.h"

#include <algorithm>
#include <cstdlib>

namespace gk {
namespace {

constexpr std::uint32_t kMinSizeFlag = 1u << 4;  // PMinSize
constexpr std::uint32_t kMaxSizeFlag = 1u << 5;  // PMaxSize

}  // namespace

SizeHints with_size_limits(SizeHints hints, std::optional<PhysicalSize> size) {
  if (size) {
    // Minimum and maximum both take the held size, so the window manager may give the window no
    // other size.
    hints[0] |= kMinSizeFlag | kMaxSizeFlag;
    hints[5] = hints[7] = size->first;
    hints[6] = hints[8] = size->second;
  } else {
    hints[0] &= ~(kMinSizeFlag | kMaxSizeFlag);
    hints[5] = hints[6] = hints[7] = hints[8] = 0;
  }
  return hints;
}

void write_size_limits(xcb_connection_t* c, xcb_window_t window, std::optional<PhysicalSize> size) {
  SizeHints hints{};
  const auto length = static_cast<std::uint32_t>(hints.size());
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      c, xcb_get_property(c, 0, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 0, length), nullptr);
  // With no readable property, or one of another type or format, the limits go into hints that are
  // otherwise zero.
  if (reply != nullptr && reply->format == 32 && reply->type == XCB_ATOM_WM_SIZE_HINTS) {
    // A shorter property fills only its first fields; the rest stay zero.
    const int fields = std::min(xcb_get_property_value_length(reply) / 4, static_cast<int>(length));
    std::copy_n(static_cast<const std::uint32_t*>(xcb_get_property_value(reply)), fields, hints.begin());
  }
  std::free(reply);
  const SizeHints wanted = with_size_limits(hints, size);
  if (wanted == hints) return;
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32,
                      length, wanted.data());
  xcb_flush(c);
}

// Compares across wraparound: with request 0xFFFFFFFE and event 2, event - request is 4, so the
// event counts as reached.
bool sequence_reached(std::uint32_t event, std::uint32_t request) {
  return static_cast<std::int32_t>(event - request) >= 0;
}

}  // namespace gk
