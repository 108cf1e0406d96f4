/*
 * Sets the skip-taskbar and skip-pager states on a Qt window through Qt's own XCB connection. Two
 * helpers make blocking round trips (interning an atom, reading a window's root) and free each
 * reply. apply_skip_taskbar takes one of two routes by `mapped`: it merges the atoms into the
 * window's _NET_WM_STATE property itself, or it sends the root window an add request for the
 * window manager to act on.
 */
#include "shell/x11_window_state.h"

#include <QGuiApplication>
#include <QWindow>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace gk {
namespace {

// Blocks on the reply and gives XCB_ATOM_NONE when there is none. only_if_exists is 0, so the
// server creates a name it does not know yet.
xcb_atom_t intern(xcb_connection_t* c, const char* name) {
  auto cookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name);
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
  if (reply == nullptr) return XCB_ATOM_NONE;
  const xcb_atom_t atom = reply->atom;
  std::free(reply);
  return atom;
}

xcb_window_t root_of(xcb_connection_t* c, xcb_window_t window) {
  auto cookie = xcb_get_geometry(c, window);
  xcb_get_geometry_reply_t* reply = xcb_get_geometry_reply(c, cookie, nullptr);
  if (reply == nullptr) return XCB_WINDOW_NONE;
  const xcb_window_t root = reply->root;
  std::free(reply);
  return root;
}

}  // namespace

void apply_skip_taskbar(QWindow* window, bool mapped) {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (x11 == nullptr || window == nullptr) return;
  xcb_connection_t* c = x11->connection();
  const auto id = static_cast<xcb_window_t>(window->winId());
  const xcb_atom_t net_wm_state = intern(c, "_NET_WM_STATE");
  const xcb_atom_t skip_taskbar = intern(c, "_NET_WM_STATE_SKIP_TASKBAR");
  const xcb_atom_t skip_pager = intern(c, "_NET_WM_STATE_SKIP_PAGER");
  // Unless all three atoms are known, nothing is written or sent.
  if (net_wm_state == XCB_ATOM_NONE || skip_taskbar == XCB_ATOM_NONE || skip_pager == XCB_ATOM_NONE) return;

  if (!mapped) {
    // Merge with what is already there (Qt keeps its own states in the same
    // property and merges in turn when it maps the window).
    std::vector<xcb_atom_t> atoms;
    auto cookie = xcb_get_property(c, 0, id, net_wm_state, XCB_ATOM_ATOM, 0, 64);
    if (xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr)) {
      if (reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
        const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        // The value length is in bytes, hence the division by 4. A property of another type or
        // format counts as empty.
        atoms.assign(data, data + xcb_get_property_value_length(reply) / 4);
      }
      std::free(reply);
    }
    for (xcb_atom_t a : {skip_taskbar, skip_pager}) {
      // Only missing atoms are added, so repeated calls leave no duplicates.
      if (std::find(atoms.begin(), atoms.end(), a) == atoms.end()) atoms.push_back(a);
    }
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, net_wm_state, XCB_ATOM_ATOM, 32,
                        static_cast<uint32_t>(atoms.size()), atoms.data());
    xcb_flush(c);
    return;
  }

  // The state request has to go to the root window, and the geometry reply names it.
  const xcb_window_t root = root_of(c, id);
  if (root == XCB_WINDOW_NONE) return;
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = id;
  event.type = net_wm_state;
  event.data.data32[0] = 1;  // _NET_WM_STATE_ADD
  event.data.data32[1] = skip_taskbar;
  event.data.data32[2] = skip_pager;
  event.data.data32[3] = 1;  // source: a normal application
  // propagate is 0. The mask lets the window manager, which redirects substructure on the root,
  // receive the message.
  xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
  xcb_flush(c);
}

}  // namespace gk
