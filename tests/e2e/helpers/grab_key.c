/* Holds a passive grab of one key with Alt on the root window, as another
 * program would, until its standard input closes or it is killed. Prints
 * "grabbed" once the grab is in place, "refused" if the server refused it.
 *   grab_key <keysym in hex, e.g. 35 for the digit 5>
 */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  xcb_connection_t* c = xcb_connect(NULL, NULL);
  if (xcb_connection_has_error(c)) return 3;
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  xcb_key_symbols_t* syms = xcb_key_symbols_alloc(c);
  xcb_keycode_t* codes = xcb_key_symbols_get_keycode(syms, (xcb_keysym_t)strtoul(argv[1], NULL, 16));
  if (!codes || codes[0] == XCB_NO_SYMBOL) return 4;
  xcb_void_cookie_t cookie =
      xcb_grab_key_checked(c, 1, root, XCB_MOD_MASK_1, codes[0], XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
  xcb_generic_error_t* error = xcb_request_check(c, cookie);
  puts(error ? "refused" : "grabbed");
  fflush(stdout);
  char buffer[64];
  while (read(0, buffer, sizeof buffer) > 0) {
  }
  xcb_disconnect(c);
  return 0;
}
