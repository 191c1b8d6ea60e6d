"""A small GTK window that drags one file, as a file manager does: it offers
the file's URI (text/uri-list) to whatever window the drag is let go on.

drag_source.py PATH_HEX X Y   the path's bytes in hexadecimal (any bytes, not
                              only UTF-8), and where the window stands

Prints {"ready": true} once the window is shown, then {"sent": URI} when the
drop asks for the data; ends on SIGTERM or when its standard input closes.
"""

import json
import signal
import sys
import urllib.parse

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def say(message):
    print(json.dumps(message), flush=True)


def main():
    path = bytes.fromhex(sys.argv[1])
    x, y = int(sys.argv[2]), int(sys.argv[3])
    uri = "file://" + urllib.parse.quote(path)

    window = Gtk.Window(title="drag source")
    window.set_default_size(80, 80)
    window.move(x, y)
    box = Gtk.EventBox()
    box.add(Gtk.Label(label="file"))
    window.add(box)
    box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [Gtk.TargetEntry.new("text/uri-list", 0, 0)], Gdk.DragAction.COPY)

    def on_data_get(_widget, _context, data, _info, _time):
        data.set_uris([uri])
        say({"sent": uri})

    box.connect("drag-data-get", on_data_get)
    window.connect("map-event", lambda *_: say({"ready": True}) or False)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, Gtk.main_quit)
    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_HUP | GLib.IO_IN, lambda *_: Gtk.main_quit() or False)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
