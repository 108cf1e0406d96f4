#include "windows/native_geometry.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace gk {
namespace {

// Whether the X server itself sent the event, rather than a client with
// SendEvent (the window manager's synthetic events).
bool is_synthetic(const xcb_generic_event_t& event) { return (event.response_type & 0x80) != 0; }

}  // namespace

std::optional<PhysicalGeometry> NativeGeometry::geometry(const NativeWindow& native) {
  if (!follow(native)) return std::nullopt;
  return geometry_;
}

std::optional<PhysicalGeometry> NativeGeometry::geometry_as_asked(const NativeWindow& native) {
  if (!follow(native)) return std::nullopt;
  PhysicalGeometry g = *geometry_;
  if (requested_size_) std::tie(g.width, g.height) = requested_size_->size;
  return g;
}

void NativeGeometry::move(const NativeWindow& native, std::int32_t x, std::int32_t y) {
  const std::uint32_t values[2] = {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)};
  xcb_configure_window(native.connection, native.id, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
  if (follow(native) && !on_root_) ++unanswered_moves_;
  xcb_flush(native.connection);
}

void NativeGeometry::resize(const NativeWindow& native, PhysicalSize size) {
  const bool framed = follow(native) && !on_root_;
  const std::uint32_t values[2] = {size.first, size.second};
  const xcb_void_cookie_t request = xcb_configure_window(
      native.connection, native.id, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
  requested_size_ = SizeRequest{size, request.sequence, framed ? unanswered_moves_ : 0};
  xcb_flush(native.connection);
}

void NativeGeometry::hold_size(const NativeWindow& native, PhysicalSize size) {
  held_size_ = size;
  write_size_limits(native.connection, native.id, held_size_);
}

void NativeGeometry::release_size(const NativeWindow& native) {
  held_size_.reset();
  write_size_limits(native.connection, native.id, std::nullopt);
}

bool NativeGeometry::may_concern(const xcb_generic_event_t& event) {
  switch (event.response_type & 0x7f) {
    case XCB_CONFIGURE_NOTIFY:
    case XCB_MAP_NOTIFY:
    case XCB_UNMAP_NOTIFY:
    case XCB_REPARENT_NOTIFY:
    case XCB_PROPERTY_NOTIFY:
      return true;
    default:
      return false;
  }
}

bool NativeGeometry::handle_event(const NativeWindow& native, const xcb_generic_event_t& event) {
  switch (event.response_type & 0x7f) {
    case XCB_CONFIGURE_NOTIFY: {
      const auto& e = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
      if (frame_ != XCB_WINDOW_NONE && e.window == frame_ && e.event == frame_) {
        // The window manager moved or resized its frame.
        if (on_root_ || !mapped_) return false;
        position_unsure_ = true;
        return true;
      }
      if (e.window != native.id) return false;
      return handle_configure(native, e, event.full_sequence, is_synthetic(event));
    }
    case XCB_MAP_NOTIFY:
    case XCB_UNMAP_NOTIFY: {
      // Both carry the window in the same place.
      const auto& e = reinterpret_cast<const xcb_map_notify_event_t&>(event);
      if (e.window != native.id || is_synthetic(event)) return false;
      if (!follow_event(native)) return true;
      mapped_ = (event.response_type & 0x7f) == XCB_MAP_NOTIFY;
      if (!mapped_) unanswered_moves_ = 0;
      // A window mapped inside a frame that the window manager placed
      // meanwhile stands where no event of its own has told.
      position_unsure_ = mapped_ && !on_root_;
      return position_unsure_;
    }
    case XCB_REPARENT_NOTIFY: {
      const auto& e = reinterpret_cast<const xcb_reparent_notify_event_t&>(event);
      if (e.window != native.id) return false;
      if (!follow_event(native)) return true;
      on_root_ = e.parent == root_;
      unanswered_moves_ = 0;
      watch_frame(native, on_root_ ? xcb_window_t{XCB_WINDOW_NONE} : e.parent);
      if (on_root_) {
        geometry_->x = e.x;
        geometry_->y = e.y;
      }
      return true;
    }
    case XCB_PROPERTY_NOTIFY: {
      const auto& e = reinterpret_cast<const xcb_property_notify_event_t&>(event);
      // Qt rewrites the size hints on its own occasions (showing the window,
      // for one), without the held size.
      if (e.window == native.id && e.atom == XCB_ATOM_WM_NORMAL_HINTS && held_size_) {
        write_size_limits(native.connection, native.id, held_size_);
      }
      return false;
    }
    default:
      return false;
  }
}

bool NativeGeometry::handle_configure(const NativeWindow& native, const xcb_configure_notify_event_t& e,
                                      std::uint32_t sequence, bool synthetic) {
  if (synthetic && unanswered_moves_ > 0) --unanswered_moves_;
  if (requested_size_) answer_size_request(native, e, sequence, synthetic);
  if (!follow_event(native)) return true;
  PhysicalGeometry& g = *geometry_;
  if (synthetic || on_root_) {
    g.x = e.x;
    g.y = e.y;
    position_unsure_ = false;
  } else if (mapped_) {
    // A resize inside the frame: the window manager may have moved the frame
    // as well, and tells the window nothing more.
    position_unsure_ = true;
  }
  g.width = e.width;
  g.height = e.height;
  return true;
}

// A ConfigureNotify with the size asked for answers the request, and so does
// any that comes after the request, except a synthetic one while replies to
// moves asked before the size are still owed: the window manager answers in
// turn, so that one is the reply to such a move. A window held at the size it
// asked for is held at the size it was given.
void NativeGeometry::answer_size_request(const NativeWindow& native, const xcb_configure_notify_event_t& e,
                                         std::uint32_t sequence, bool synthetic) {
  SizeRequest& asked = *requested_size_;
  const PhysicalSize given(e.width, e.height);
  if (given != asked.size) {
    if (synthetic && asked.moves_before > 0) {
      --asked.moves_before;
      return;
    }
    if (!sequence_reached(sequence, asked.sequence)) return;
  }
  // The moves asked before the size are answered by now, or were taken
  // together with it.
  if (!synthetic) unanswered_moves_ -= std::min(unanswered_moves_, asked.moves_before);
  if (held_size_ == asked.size && given != asked.size) hold_size(native, given);
  requested_size_.reset();
}

void NativeGeometry::read_unsure_position(const NativeWindow& native) {
  if (!position_unsure_) return;
  position_unsure_ = false;
  if (!follow(native) || on_root_ || !mapped_) return;
  xcb_connection_t* c = native.connection;
  const std::uint32_t no_border = 0;
  xcb_configure_window(c, native.id, XCB_CONFIG_WINDOW_BORDER_WIDTH, &no_border);  // the place query
  ++unanswered_moves_;
  xcb_translate_coordinates_reply_t* origin =
      xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, native.id, root_, 0, 0), nullptr);
  if (origin != nullptr) {
    geometry_->x = origin->dst_x;
    geometry_->y = origin->dst_y;
  }
  std::free(origin);
}

// Whether the geometry of `native` is known; the first time, and again when
// Qt has replaced the native window, the X server is asked where it is, and
// from then on its events tell.
bool NativeGeometry::follow(const NativeWindow& native) {
  if (followed_ == native.id) return geometry_.has_value();
  const bool replaced = followed_ != XCB_WINDOW_NONE;
  followed_ = native.id;
  geometry_.reset();
  xcb_connection_t* c = native.connection;
  xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, native.id), nullptr);
  if (geometry == nullptr) return false;
  root_ = geometry->root;
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, native.id), nullptr);
  xcb_translate_coordinates_reply_t* origin =
      xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, native.id, root_, 0, 0), nullptr);
  xcb_get_window_attributes_reply_t* attributes =
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, native.id), nullptr);
  if (tree != nullptr && origin != nullptr && attributes != nullptr) {
    on_root_ = tree->parent == root_;
    watch_frame(native, on_root_ ? xcb_window_t{XCB_WINDOW_NONE} : tree->parent);
    mapped_ = attributes->map_state != XCB_MAP_STATE_UNMAPPED;
    position_unsure_ = false;
    geometry_ = PhysicalGeometry{origin->dst_x, origin->dst_y, geometry->width, geometry->height};
  }
  std::free(attributes);
  std::free(origin);
  std::free(tree);
  std::free(geometry);
  if (replaced && geometry_ && on_replaced_) on_replaced_(*geometry_);
  return geometry_.has_value();
}

// Whether an X event of the native window is to be applied: not when the
// window has only now been asked where it is, as the answer is newer than the
// event.
bool NativeGeometry::follow_event(const NativeWindow& native) {
  const bool known_before = followed_ == native.id && geometry_;
  return follow(native) && known_before;
}

// Follows the moves of the window manager's frame around the window: the
// top-level window that holds `parent` (none while the window is a direct
// child of the root window). A window manager that moves its frame while it
// resizes the window tells the window only of the new size, and may move the
// frame only after that; the frame's own events tell when.
void NativeGeometry::watch_frame(const NativeWindow& native, xcb_window_t parent) {
  xcb_connection_t* c = native.connection;
  xcb_window_t frame = parent;
  while (frame != XCB_WINDOW_NONE) {
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, frame), nullptr);
    const xcb_window_t above = tree != nullptr ? tree->parent : xcb_window_t{XCB_WINDOW_NONE};
    std::free(tree);
    if (above == XCB_WINDOW_NONE) frame = XCB_WINDOW_NONE;
    if (above == XCB_WINDOW_NONE || above == root_) break;
    frame = above;
  }
  if (frame == frame_) return;
  frame_ = frame;
  if (frame_ == XCB_WINDOW_NONE) return;
  // Our own interest in the frame, beside the window manager's. A frame gone
  // meanwhile is no error worth a word.
  const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_discard_reply(c, xcb_change_window_attributes_checked(c, frame_, XCB_CW_EVENT_MASK, &mask).sequence);
  xcb_flush(c);
}

}  // namespace gk
