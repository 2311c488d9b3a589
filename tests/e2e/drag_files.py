#!/usr/bin/python3
# Another application's window that files are dragged from, as a file manager offers them: a
# small GTK window whose whole area starts a drag of the given files (text/uri-list). The test
# moves it with xdotool and drags from it onto the editor with the pointer. Prints "ready" once
# the window is on screen, and "drag ended" when a drag is over.
#   /usr/bin/python3 drag_files.py TITLE FILE...
import sys

import gi

gi.require_version("Gtk", "4.0")
gi.require_version("Gdk", "4.0")
from gi.repository import Gdk, Gio, GLib, Gtk  # noqa: E402

title, paths = sys.argv[1], sys.argv[2:]
uris = "".join(Gio.File.new_for_path(p).get_uri() + "\r\n" for p in paths).encode()


def activate(app):
    window = Gtk.ApplicationWindow(application=app, title=title)
    window.set_default_size(160, 120)
    label = Gtk.Label(label="drag me")
    source = Gtk.DragSource(actions=Gdk.DragAction.COPY)
    source.connect("prepare", lambda *_: Gdk.ContentProvider.new_for_bytes("text/uri-list", GLib.Bytes.new(uris)))
    source.connect("drag-end", lambda *_: print("drag ended", flush=True))
    label.add_controller(source)
    window.set_child(label)
    window.connect("map", lambda *_: print("ready", flush=True))
    window.present()


app = Gtk.Application(application_id=None, flags=Gio.ApplicationFlags.NON_UNIQUE)
app.connect("activate", activate)
app.run([sys.argv[0]])
