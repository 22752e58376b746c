#!/usr/bin/python3
"""A desktop notification service for tests: owns org.freedesktop.Notifications
on the session bus it is started on, answers as a real service would, and
writes one JSON line per notification received on its standard output.
It prints "ready" once the name is owned."""

import json
import sys

from gi.repository import Gio, GLib

INTERFACE = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg direction="out" type="as"/></method>
    <method name="GetServerInformation">
      <arg direction="out" type="s"/><arg direction="out" type="s"/>
      <arg direction="out" type="s"/><arg direction="out" type="s"/>
    </method>
    <method name="Notify">
      <arg direction="in" type="s" name="app_name"/>
      <arg direction="in" type="u" name="replaces_id"/>
      <arg direction="in" type="s" name="app_icon"/>
      <arg direction="in" type="s" name="summary"/>
      <arg direction="in" type="s" name="body"/>
      <arg direction="in" type="as" name="actions"/>
      <arg direction="in" type="a{sv}" name="hints"/>
      <arg direction="in" type="i" name="expire_timeout"/>
      <arg direction="out" type="u"/>
    </method>
    <method name="CloseNotification"><arg direction="in" type="u"/></method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>
"""

counter = 0


def emit(record):
    sys.stdout.write(json.dumps(record, ensure_ascii=False) + "\n")
    sys.stdout.flush()


def on_call(connection, sender, path, interface, method, params, invocation):
    global counter
    if method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["body", "actions"],)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("recorder", "kavelo-tests", "1", "1.2")))
    elif method == "Notify":
        app_name, replaces_id, _icon, summary, body, _actions, _hints, _timeout = params.unpack()
        counter += 1
        emit({"app": app_name, "replaces": replaces_id, "summary": summary, "body": body, "id": counter})
        invocation.return_value(GLib.Variant("(u)", (counter,)))
    elif method == "CloseNotification":
        invocation.return_value(None)


def main():
    info = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
    connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    connection.register_object("/org/freedesktop/Notifications", info.interfaces[0], on_call, None, None)
    # DBUS_NAME_FLAG_DO_NOT_QUEUE: own the name now or say so.
    reply = connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                 "RequestName", GLib.Variant("(su)", ("org.freedesktop.Notifications", 4)),
                                 GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, -1, None)
    if reply.unpack()[0] != 1:
        sys.stderr.write("notification-recorder: name not owned\n")
        sys.exit(1)
    emit("ready")
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
