#!/usr/bin/env python3
"""A drag source as a file manager offers one: a window with one button whose drag carries
the files given as arguments (text/uri-list). Prints "dropped" once a target took them."""
import sys
from pathlib import Path

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

uris = [Path(p).resolve().as_uri() for p in sys.argv[1:]]
win = Gtk.Window(title="olvar drag source")
win.set_default_size(120, 50)
win.move(0, 0)
button = Gtk.Button(label="files")
win.add(button)
button.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
button.drag_source_add_uri_targets()


done = []


def on_get(_widget, _context, data, _info, _time):
    data.set_uris(uris)
    done.append(True)
    print("dropped", flush=True)


def on_end(*_):
    # A drag that reached no target may be tried again.
    if done:
        Gtk.main_quit()


button.connect("drag-data-get", on_get)
button.connect("drag-end", on_end)
win.connect("destroy", Gtk.main_quit)
win.show_all()
Gtk.main()
