#!/usr/bin/python3
"""Waits until NAME has an owner on the session bus (DBUS_SESSION_BUS_ADDRESS); with
PATH METHOD SIGNATURE VALUE also gives that python3-dbusmock object one method that answers
a fixed value (an idle time, whether the saver is active); with --emit PATH INTERFACE
SIGNAL VALUE it sends that object's signal with one boolean."""
import sys
import time

import dbus


def main(argv):
    name = argv[1]
    bus = dbus.SessionBus()
    dbus_obj = bus.get_object('org.freedesktop.DBus', '/org/freedesktop/DBus')
    deadline = time.monotonic() + 30
    while not dbus_obj.NameHasOwner(name, dbus_interface='org.freedesktop.DBus'):
        if time.monotonic() > deadline:
            return 1
        time.sleep(0.05)
    if len(argv) == 2:
        return 0
    if argv[2] == '--emit':
        path, iface, signal, value = argv[3:7]
        mock = bus.get_object(name, path)
        mock.EmitSignal(iface, signal, 'b', [value == 'true'], dbus_interface='org.freedesktop.DBus.Mock')
        return 0
    path, method, sig, value = argv[2:6]
    mock = bus.get_object(name, path)
    mock.AddMethod(name, method, '', sig, 'ret = %s' % value, dbus_interface='org.freedesktop.DBus.Mock')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
