"""Acts on another client's X window as a window-management tool would.

    x_window.py configure WINDOW X Y WIDTH HEIGHT
        asks for a new place and size in one request
    x_window.py max-size WINDOW WIDTH HEIGHT
        limits the size the window manager allows (WM_NORMAL_HINTS), keeping
        the window's other hints
    x_window.py size-hints WINDOW
        prints the window's minimum and maximum size hints as JSON
        ({"min": [w, h] or null, "max": [w, h] or null})
"""
import json
import sys

from Xlib import Xutil, display


def main(argv):
    command, window_id = argv[1], int(argv[2], 0)
    d = display.Display()
    window = d.create_resource_object('window', window_id)
    if command == 'configure':
        x, y, width, height = map(int, argv[3:7])
        window.configure(x=x, y=y, width=width, height=height)
    elif command == 'max-size':
        width, height = map(int, argv[3:5])
        hints = window.get_wm_normal_hints()
        hints.flags |= Xutil.PMaxSize
        hints.max_width, hints.max_height = width, height
        window.set_wm_normal_hints(hints)
    elif command == 'size-hints':
        hints = window.get_wm_normal_hints()
        flags = hints.flags if hints else 0
        print(json.dumps({
            'min': [hints.min_width, hints.min_height] if flags & Xutil.PMinSize else None,
            'max': [hints.max_width, hints.max_height] if flags & Xutil.PMaxSize else None,
        }))
    else:
        raise SystemExit(f'unknown command {command}')
    # The server drops what it has not read from a client that hangs up.
    d.sync()
    d.close()


if __name__ == '__main__':
    main(sys.argv)
