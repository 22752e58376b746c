#!/usr/bin/python3
"""A desktop notification service for tests: owns org.freedesktop.Notifications
on the session bus it is started on, answers as a real service would, and
writes one JSON line per notification received on its standard output.
It prints "ready" once the name is owned. A line "activate ID" on its standard
input is the person clicking notification ID."""

from gi.repository import GLib

from bus_service import emit, on_lines, serve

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



def on_call(connection, sender, path, interface, method, params, invocation):
    global counter
    if method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["body", "actions"],)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("recorder", "kavelo-tests", "1", "1.2")))
    elif method == "Notify":
        app_name, replaces_id, _icon, summary, body, actions, _hints, _timeout = params.unpack()
        counter += 1
        emit({"app": app_name, "replaces": replaces_id, "summary": summary, "body": body, "id": counter,
              "actions": actions})
        invocation.return_value(GLib.Variant("(u)", (counter,)))
    elif method == "CloseNotification":
        invocation.return_value(None)


def main():
    connection = serve(INTERFACE, "/org/freedesktop/Notifications", "org.freedesktop.Notifications", on_call)

    def on_line(line):
        if line.startswith("activate "):
            connection.emit_signal(None, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                   "ActionInvoked", GLib.Variant("(us)", (int(line.split()[1]), "default")))

    on_lines(on_line)
    emit("ready")
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
