#!/usr/bin/python3
"""A tray host for tests: owns org.kde.StatusNotifierWatcher on the session
bus it is started on, writes one JSON line per item that registers, and
answers commands read on its standard input, one a line:
  menu            the labels of the last item's menu (com.canonical.dbusmenu)
  click LABEL     activates that entry as a tray host does ("clicked" event)
  properties      the item's Id, Title, IconName, IconThemePath and Status
It prints "ready" once the name is owned."""

from gi.repository import Gio, GLib

from bus_service import emit, on_lines, serve

INTERFACE = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg direction="in" type="s" name="service"/></method>
    <method name="RegisterStatusNotifierHost"><arg direction="in" type="s" name="service"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""

items = []
connection = None



def on_call(conn, sender, path, interface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        (service,) = params.unpack()
        # An item gives its bus name or its object path; the sender is the other half.
        bus_name, object_path = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
        items.append((bus_name, object_path))
        invocation.return_value(None)
        emit({"registered": object_path, "sender": sender})
    else:
        invocation.return_value(None)


def on_get(conn, sender, path, interface, name):
    if name == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", [b + p for b, p in items])
    if name == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    return GLib.Variant("i", 0)


def item_property(name):
    bus_name, object_path = items[-1]
    reply = connection.call_sync(bus_name, object_path, "org.freedesktop.DBus.Properties", "Get",
                                 GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", name)),
                                 GLib.VariantType("(v)"), Gio.DBusCallFlags.NONE, 5000, None)
    return reply.unpack()[0]


def menu_entries():
    bus_name, _ = items[-1]
    menu_path = item_property("Menu")
    reply = connection.call_sync(bus_name, menu_path, "com.canonical.dbusmenu", "GetLayout",
                                 GLib.Variant("(iias)", (0, -1, [])), None, Gio.DBusCallFlags.NONE, 5000, None)
    _revision, (_id, _props, children) = reply.unpack()
    return bus_name, menu_path, [(child[0], child[1].get("label", "")) for child in children
                                 if child[1].get("visible", True)]


def on_command(command):
    try:
        if command == "menu":
            _, _, entries = menu_entries()
            emit({"menu": [label for _, label in entries]})
        elif command.startswith("click "):
            bus_name, menu_path, entries = menu_entries()
            wanted = command[len("click "):]
            ident = next(i for i, label in entries if label == wanted)
            connection.call_sync(bus_name, menu_path, "com.canonical.dbusmenu", "Event",
                                 GLib.Variant("(isvu)", (ident, "clicked", GLib.Variant("i", 0), 0)),
                                 None, Gio.DBusCallFlags.NONE, 5000, None)
            emit({"clicked": wanted})
        elif command == "properties":
            emit({"properties": {name: item_property(name) for name in ("Id", "Title", "IconName", "IconThemePath", "Status")}})
    except Exception as error:  # the test reads the failure and reports it
        emit({"error": str(error)})


def main():
    global connection
    connection = serve(INTERFACE, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher", on_call, on_get)
    on_lines(on_command)
    emit("ready")
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
