#!/usr/bin/python3
# A stand-in desktop notification service on the session bus of the environment. It prints one
# line a call ("READY", "NOTIFY <json>", "CLOSE <id>") and takes commands on standard input:
# "ACTION <id> <action key>" emits ActionInvoked, "CLOSED <id>" emits NotificationClosed.
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


class Service(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PATH)
        self.next_id = 1

    @dbus.service.method(NAME, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["actions", "body"]

    @dbus.service.method(NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ["stand-in", "tests", "1.0", "1.2"]

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        nid = int(replaces) or self.next_id
        self.next_id = max(self.next_id, nid + 1)
        image = hints.get("image-data") or hints.get("image_data")
        say("NOTIFY " + json.dumps({"id": nid, "app": str(app), "icon": str(icon),
                                    "image": [int(image[0]), int(image[1])] if image else None,
                                    "summary": str(summary), "body": str(body),
                                    "actions": [str(a) for a in actions]}))
        return nid

    @dbus.service.method(NAME, in_signature="u", out_signature="")
    def CloseNotification(self, nid):
        say("CLOSE %d" % nid)
        self.NotificationClosed(nid, 3)

    @dbus.service.signal(NAME, signature="us")
    def ActionInvoked(self, nid, key):
        pass

    @dbus.service.signal(NAME, signature="uu")
    def NotificationClosed(self, nid, reason):
        pass


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    service = Service(bus)
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    loop = GLib.MainLoop()

    def on_input(channel, condition):
        line = channel.readline()
        if not line:
            loop.quit()
            return False
        words = line.split()
        if len(words) == 3 and words[0] == "ACTION":
            service.ActionInvoked(int(words[1]), words[2])
        elif len(words) == 2 and words[0] == "CLOSED":
            service.NotificationClosed(int(words[1]), 2)
        return True

    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, on_input)
    say("READY")
    loop.run()
    del name


main()
