#!/usr/bin/python3
"""Drives python3-dbusmock's logind template on the bus named by DBUS_SYSTEM_BUS_ADDRESS."""
import ast
import sys
import time

import dbus
import dbus.lowlevel

LOGIND = 'org.freedesktop.login1'
MANAGER_PATH = '/org/freedesktop/login1'
MANAGER = 'org.freedesktop.login1.Manager'
SESSION = 'org.freedesktop.login1.Session'
MOCK = 'org.freedesktop.DBus.Mock'


def session(bus, sid):
    return bus.get_object(LOGIND, '/org/freedesktop/login1/session/' + sid)


def flag(text):
    return text == 'true'


def main(argv):
    bus = dbus.SystemBus()
    cmd = argv[1]
    if cmd == 'wait':
        deadline = time.monotonic() + 10
        dbus_obj = bus.get_object('org.freedesktop.DBus', '/org/freedesktop/DBus')
        while not dbus_obj.NameHasOwner(LOGIND, dbus_interface='org.freedesktop.DBus'):
            if time.monotonic() > deadline:
                return 1
            time.sleep(0.05)
    elif cmd == 'add-session':  # ID ACTIVE
        manager = bus.get_object(LOGIND, MANAGER_PATH)
        manager.AddSession(argv[2], 'seat0', dbus.UInt32(1000), 'tester', flag(argv[3]),
                           dbus_interface=MOCK)
    elif cmd == 'sleep':  # true|false
        manager = bus.get_object(LOGIND, MANAGER_PATH)
        manager.EmitSignal(MANAGER, 'PrepareForSleep', 'b', [flag(argv[2])], dbus_interface=MOCK)
    elif cmd in ('lock', 'unlock'):  # ID
        getattr(session(bus, argv[2]), cmd.capitalize())(dbus_interface=SESSION)
    elif cmd == 'locked-hint':  # ID true|false
        session(bus, argv[2]).SetLockedHint(flag(argv[3]), dbus_interface=SESSION)
    elif cmd == 'set':  # ID PROPERTY true|false  (emits PropertiesChanged)
        session(bus, argv[2]).UpdateProperties(SESSION, {argv[3]: flag(argv[4])},
                                               dbus_interface=MOCK)
    elif cmd == 'emit':  # PATH INTERFACE MEMBER SIGNATURE ARGS (a Python literal list)
        obj = bus.get_object(LOGIND, argv[2])
        obj.EmitSignal(argv[3], argv[4], argv[5], ast.literal_eval(argv[6]), dbus_interface=MOCK)
    elif cmd == 'spoof':  # PID MEMBER PATH INTERFACE [true|false]
        # Sends the signal from this connection, not logind's: once to everyone and once
        # straight to each connection of the process PID.
        pid, member, path, iface = int(argv[2]), argv[3], argv[4], argv[5]
        dbus_obj = bus.get_object('org.freedesktop.DBus', '/org/freedesktop/DBus')
        targets = [None]
        for name in dbus_obj.ListNames(dbus_interface='org.freedesktop.DBus'):
            if not name.startswith(':'):
                continue
            try:
                owner_pid = dbus_obj.GetConnectionUnixProcessID(name,
                                                                dbus_interface='org.freedesktop.DBus')
            except dbus.DBusException:
                continue
            if owner_pid == pid:
                targets.append(name)
        for target in targets:
            msg = dbus.lowlevel.SignalMessage(path, iface, member)
            if target:
                msg.set_destination(target)
            if len(argv) > 6:
                msg.append(flag(argv[6]), signature='b')
            bus.send_message(msg)
        bus.flush()
        print(len(targets) - 1)
    else:
        return 2
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
