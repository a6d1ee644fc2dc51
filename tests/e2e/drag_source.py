#!/usr/bin/python3
"""A second X client that offers files to drag: a small window at the position given whose
whole area is a drag source of the files' URIs (text/uri-list). Prints "READY" once it is on
screen; a test then drags from it with xdotool.

usage: drag_source.py X Y FILE...
"""
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def main():
    x, y, files = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3:]
    uris = [GLib.filename_to_uri(path, None) for path in files]

    window = Gtk.Window(title="drag source")
    window.set_default_size(120, 120)
    window.move(x, y)
    window.set_keep_above(True)
    area = Gtk.EventBox()
    area.add(Gtk.Label(label="files"))
    window.add(area)
    area.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
    area.drag_source_add_uri_targets()
    area.connect("drag-data-get", lambda _w, _c, selection, _i, _t: selection.set_uris(uris))
    window.connect("destroy", Gtk.main_quit)

    def ready():
        print("READY", flush=True)
        return False

    window.connect("map-event", lambda *_: GLib.timeout_add(300, ready))
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
