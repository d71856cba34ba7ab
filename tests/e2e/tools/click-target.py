#!/usr/bin/python3
"""A plain managed window for the tests: placed where asked, it prints one JSON line per mouse press
it receives, so a test can tell whether a click reached it or was caught by a window above it."""
import json
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk  # noqa: E402

x, y, width, height = (int(v) for v in sys.argv[1:5])
window = Gtk.Window(title="click-target")
window.set_default_size(width, height)
window.move(x, y)
area = Gtk.EventBox()
window.add(area)


def pressed(_widget, event):
    print(json.dumps({"press": [int(event.x_root), int(event.y_root)]}), flush=True)
    return True


def mapped(_widget, _event):
    print(json.dumps({"mapped": True}), flush=True)
    return False


area.connect("button-press-event", pressed)
window.connect("map-event", mapped)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
