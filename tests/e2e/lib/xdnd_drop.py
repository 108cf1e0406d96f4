#!/usr/bin/python3
"""Drags local files onto an X window the way a file manager does (XDND).

Usage: xdnd_drop.py WINDOW X Y MODE PATH...
  WINDOW  the target's X window id (decimal or 0x hex), a top-level client
  X, Y    the pointer position on the screen (root coordinates)
  MODE    "drop" (enter, move, drop) or "leave" (enter, move, leave)
Prints one JSON line: {"accepted": bool, "finished": bool}.
"""
import json
import sys
import time
import urllib.parse

from Xlib import X, Xatom, display, protocol

XDND_VERSION = 5


def main():
    window_id = int(sys.argv[1], 0)
    x, y = int(sys.argv[2]), int(sys.argv[3])
    mode = sys.argv[4]
    paths = sys.argv[5:]
    uri_list = "".join("file://" + urllib.parse.quote(p) + "\r\n" for p in paths).encode()

    d = display.Display()
    atom = lambda name: d.intern_atom(name)
    screen = d.screen()
    source = screen.root.create_window(0, 0, 1, 1, 0, screen.root_depth, event_mask=X.PropertyChangeMask)
    target = d.create_resource_object("window", window_id)
    uri_type = atom("text/uri-list")
    selection = atom("XdndSelection")
    source.set_selection_owner(selection, X.CurrentTime)
    d.flush()

    def send(name, data):
        event = protocol.event.ClientMessage(window=target, client_type=atom(name), data=(32, data))
        target.send_event(event, event_mask=0, propagate=False)
        d.flush()

    def wait_for(names, timeout_s=20.0):
        """Answers the first client message named in `names`, serving
        selection requests for the dragged data meanwhile."""
        wanted = {atom(n): n for n in names}
        deadline = time.monotonic() + timeout_s
        while time.monotonic() < deadline:
            while d.pending_events():
                event = d.next_event()
                if event.type == X.SelectionRequest:
                    serve(event)
                elif event.type == X.ClientMessage and event.client_type in wanted:
                    return wanted[event.client_type], event
            time.sleep(0.005)
        return None, None

    def serve(request):
        prop = request.property if request.property != X.NONE else request.target
        if request.target == uri_type:
            request.requestor.change_property(prop, uri_type, 8, uri_list)
        elif request.target == atom("TARGETS"):
            request.requestor.change_property(prop, Xatom.ATOM, 32, [uri_type])
        else:
            prop = X.NONE
        notify = protocol.event.SelectionNotify(time=request.time, requestor=request.requestor,
                                                selection=request.selection, target=request.target,
                                                property=prop)
        request.requestor.send_event(notify)
        d.flush()

    send("XdndEnter", [source.id, XDND_VERSION << 24, uri_type, 0, 0])
    send("XdndPosition", [source.id, 0, (x << 16) | (y & 0xFFFF), X.CurrentTime, atom("XdndActionCopy")])
    name, status = wait_for(["XdndStatus"])
    accepted = bool(status and (status.data[1][1] & 1))
    finished = False
    if mode == "drop" and accepted:
        send("XdndDrop", [source.id, 0, X.CurrentTime, 0, 0])
        name, _ = wait_for(["XdndFinished"])
        finished = name == "XdndFinished"
    else:
        send("XdndLeave", [source.id, 0, 0, 0, 0])
    # The X server drops whatever it has not yet read from a client that
    # hangs up, and python-xlib's close() does not wait for it: without this
    # round trip the closing XdndLeave is now and then never delivered.
    source.destroy()
    d.sync()
    d.close()
    print(json.dumps({"accepted": accepted, "finished": finished}))


if __name__ == "__main__":
    main()
