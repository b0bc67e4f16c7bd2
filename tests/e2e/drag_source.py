#!/usr/bin/python3
# A small window that drags the files named on its command line as file:// URIs: a desktop
# application outside tarnwick's window, for the journey that drops files onto it.
import os
import sys

import gi

gi.require_version('Gtk', '3.0')
gi.require_version('Gdk', '3.0')
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

uris = [GLib.filename_to_uri(os.path.abspath(p), None) for p in sys.argv[1:]]

window = Gtk.Window(title='drag-source')
window.set_default_size(200, 120)
box = Gtk.EventBox()
box.add(Gtk.Label(label='drag me'))
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
box.drag_source_add_uri_targets()
box.connect('drag-data-get', lambda _w, _c, data, _i, _t: data.set_uris(uris))
box.connect('drag-end', lambda *_: print('drag-end', flush=True))
window.add(box)
window.connect('destroy', Gtk.main_quit)
window.show_all()
print('ready', flush=True)
Gtk.main()
