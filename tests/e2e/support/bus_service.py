"""What the test services on a private session bus share: serving one
interface at a path under a well-known name, and their JSON lines out."""

import json
import sys

from gi.repository import Gio, GLib


def emit(record):
    sys.stdout.write(json.dumps(record, ensure_ascii=False) + "\n")
    sys.stdout.flush()


def serve(xml, path, name, on_call, on_get=None):
    """Serves the interface of `xml` at `path` and owns `name` now (or exits
    saying so); returns the connection."""
    info = Gio.DBusNodeInfo.new_for_xml(xml)
    connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    connection.register_object(path, info.interfaces[0], on_call, on_get, None)
    # DBUS_NAME_FLAG_DO_NOT_QUEUE: own the name now or say so.
    reply = connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                 "RequestName", GLib.Variant("(su)", (name, 4)),
                                 GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, -1, None)
    if reply.unpack()[0] != 1:
        sys.stderr.write(f"{name}: name not owned\n")
        sys.exit(1)
    return connection


def on_lines(handler):
    """Calls `handler(line)` for each line of the standard input."""
    def read(channel, _condition):
        line = channel.readline()
        if not line:
            return False
        handler(line.strip())
        return True
    GLib.io_add_watch(GLib.IOChannel.unix_new(0), GLib.IO_IN | GLib.IO_HUP, read)
