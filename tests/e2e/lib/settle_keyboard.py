#!/usr/bin/python3
"""Settles the keyboard of a fresh X server before a test types on it.

Usage: settle_keyboard.py [TIMEOUT_S]

Keys sent through XTest come from the server's XTest keyboard. The first one
makes the server switch the core keyboard over to that device, which every
client sees as a keyboard mapping change; openbox answers it by dropping all
of its key grabs and making them again. A key combination openbox binds
(Alt+F4) that arrives in between reaches the focused window instead.

This presses and releases Shift once, so that the switch happens now, then
asks the window manager for the frame extents of a window of ours: openbox
handles its events in order, so once the answer is there it is past the
mapping change and holds its key grabs again. Exits 1 when no answer comes.
"""
import select
import sys
import time

from Xlib import X, XK, display, protocol
from Xlib.ext import xtest


def main():
    timeout_s = float(sys.argv[1]) if len(sys.argv) > 1 else 10.0
    d = display.Display()
    root = d.screen().root
    shift = d.keysym_to_keycode(XK.string_to_keysym("Shift_L"))
    xtest.fake_input(d, X.KeyPress, shift)
    xtest.fake_input(d, X.KeyRelease, shift)
    d.sync()

    window = root.create_window(0, 0, 1, 1, 0, X.CopyFromParent, event_mask=X.PropertyChangeMask)
    extents = d.intern_atom("_NET_FRAME_EXTENTS")
    request = protocol.event.ClientMessage(
        window=window, client_type=d.intern_atom("_NET_REQUEST_FRAME_EXTENTS"), data=(32, [0] * 5))
    root.send_event(request, event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
    d.flush()

    answered = False
    deadline = time.monotonic() + timeout_s
    while True:
        while d.pending_events():
            event = d.next_event()
            if event.type == X.PropertyNotify and event.atom == extents:
                answered = True
        left = deadline - time.monotonic()
        if answered or left <= 0:
            break
        select.select([d.fileno()], [], [], left)
    window.destroy()
    d.sync()
    d.close()
    if not answered:
        print("the window manager did not answer within %g s" % timeout_s, file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
