#!/usr/bin/env python3
"""A stand-in for systemd-logind on a private bus, for the end-to-end tests.

Owns org.freedesktop.login1 on the bus named by DBUS_SYSTEM_BUS_ADDRESS, answers Inhibit
with the write end of a pipe and reports when every copy of it is closed. Reads commands
from standard input: "sleep" and "wake" emit PrepareForSleep(true) and (false).
Writes one line per happening to standard output: READY, INHIBIT <what>|<who>|<why>|<mode>,
RELEASED, and SIGNAL <true|false>.
"""
import os
import sys

from gi.repository import Gio, GLib

INTERFACE = """
<node>
  <interface name="org.freedesktop.login1.Manager">
    <method name="Inhibit">
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="h" direction="out"/>
    </method>
    <signal name="PrepareForSleep"><arg type="b"/></signal>
  </interface>
</node>
"""
PATH = "/org/freedesktop/login1"
MANAGER = "org.freedesktop.login1.Manager"


def say(line):
    print(line, flush=True)


def watch_release(read_end):
    def on_hangup(fd, condition):
        say("RELEASED")
        os.close(fd)
        return False

    GLib.unix_fd_add_full(GLib.PRIORITY_DEFAULT, read_end, GLib.IOCondition.HUP | GLib.IOCondition.IN,
                          on_hangup)


def on_call(connection, sender, path, interface, method, params, invocation):
    if method != "Inhibit":
        invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)
        return
    what, who, why, mode = params.unpack()
    say("INHIBIT %s|%s|%s|%s" % (what, who, why, mode))
    read_end, write_end = os.pipe()
    fds = Gio.UnixFDList.new()
    index = fds.append(write_end)
    os.close(write_end)  # the list holds its own copy, which goes with the reply
    invocation.return_value_with_unix_fd_list(GLib.Variant("(h)", (index,)), fds)
    watch_release(read_end)


def main():
    address = os.environ["DBUS_SYSTEM_BUS_ADDRESS"]
    connection = Gio.DBusConnection.new_for_address_sync(
        address,
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
    connection.register_object(PATH, node.interfaces[0], on_call, None, None)
    loop = GLib.MainLoop()

    def on_acquired(*_):
        say("READY")

    Gio.bus_own_name_on_connection(connection, "org.freedesktop.login1",
                                   Gio.BusNameOwnerFlags.NONE, on_acquired, None)

    def on_input(channel, condition):
        line = channel.readline()
        if not line:
            loop.quit()
            return False
        command = line.strip()
        if command in ("sleep", "wake"):
            going = command == "sleep"
            connection.emit_signal(None, PATH, MANAGER, "PrepareForSleep", GLib.Variant("(b)", (going,)))
            connection.flush_sync(None)
            say("SIGNAL %s" % ("true" if going else "false"))
        return True

    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, on_input)
    loop.run()


if __name__ == "__main__":
    main()
