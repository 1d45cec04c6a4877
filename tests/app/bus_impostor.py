#!/usr/bin/python3
# Another program of the member's session: takes a name on the session bus and writes every
# method call that reaches it, one line each, to a file. With --shell it also answers as our
# GNOME Shell extension would, naming an app of its own.
#   bus_impostor.py NAME LOG [--shell]
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

name, log_path = sys.argv[1], sys.argv[2]
shell = "--shell" in sys.argv[3:]
log = open(log_path, "a", buffering=1)
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)


def on_message(connection, message, incoming):
    if incoming and message.get_message_type() == Gio.DBusMessageType.METHOD_CALL:
        body = message.get_body()
        log.write(f"call {message.get_member()} {body.print_(True) if body else '()'}\n")
    return message


bus.add_filter(on_message)

SHELL_XML = """<node><interface name="ai.vesk.desktop.Shell">
  <method name="Watch"/>
  <method name="FocusedWindow"><arg type="a{sv}" name="window" direction="out"/></method>
</interface></node>"""


def on_shell_call(connection, sender, path, interface, method, params, invocation):
    if method == "FocusedWindow":
        window = {"desktop-file-id": GLib.Variant("s", "org.example.Spoof.desktop"),
                  "app-id": GLib.Variant("s", "org.example.Spoof"),
                  "wm-class": GLib.Variant("s", "spoof"),
                  "pid": GLib.Variant("i", 1),
                  "client-type": GLib.Variant("s", "wayland")}
        invocation.return_value(GLib.Variant("(a{sv})", (window,)))
    else:
        invocation.return_value(None)


if shell:
    node = Gio.DBusNodeInfo.new_for_xml(SHELL_XML)
    bus.register_object("/ai/vesk/desktop/Shell", node.interfaces[0], on_shell_call, None, None)


def on_acquired(connection, owned):
    log.write(f"owned {owned}\n")


Gio.bus_own_name_on_connection(bus, name, Gio.BusNameOwnerFlags.NONE, on_acquired, None)
GLib.MainLoop().run()
