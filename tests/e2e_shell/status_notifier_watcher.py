#!/usr/bin/env python3
"""A stand-in tray host for the end-to-end tests: owns org.kde.StatusNotifierWatcher on the
session bus of the test, records the items that register, and answers commands read from
standard input, one JSON line each:

  item            -> the registered item: its bus name, path and properties
  menu            -> the top-level entries of the item's menu (com.canonical.dbusmenu)
  click <label>   -> sends the "clicked" event to the entry with that label

It prints "WATCHING" once it owns the name."""

import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"


def plain(value):
    """dbus-python values as JSON-friendly ones."""
    if isinstance(value, (dbus.Boolean,)):
        return bool(value)
    if isinstance(value, (dbus.Int16, dbus.Int32, dbus.Int64, dbus.UInt16, dbus.UInt32,
                          dbus.UInt64, dbus.Byte)):
        return int(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath)):
        return str(value)
    if isinstance(value, (dbus.Array, list, dbus.Struct, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, dbus.Dictionary):
        return {str(k): plain(v) for k, v in value.items()}
    return value


class Watcher(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.bus = bus
        self.items = []

    @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        # An item names either its object path (then it lives on the sender's connection) or
        # a bus name (then at the usual path).
        if service.startswith("/"):
            bus_name, path = sender, service
        else:
            bus_name, path = service, "/StatusNotifierItem"
        self.items.append((bus_name, path))
        self.StatusNotifierItemRegistered(bus_name + path)

    @dbus.service.method(WATCHER, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemUnregistered(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(
                [b + p for b, p in self.items], signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
        }


def answer(value):
    sys.stdout.write(json.dumps(value) + "\n")
    sys.stdout.flush()


def item_proxy(watcher):
    bus_name, path = watcher.items[-1]
    return bus_name, path, watcher.bus.get_object(bus_name, path)


def top_entries(watcher):
    bus_name, _, item = item_proxy(watcher)
    menu_path = item.Get(ITEM, "Menu", dbus_interface=dbus.PROPERTIES_IFACE)
    menu = watcher.bus.get_object(bus_name, menu_path)
    _, layout = menu.GetLayout(0, 1, dbus.Array([], signature="s"), dbus_interface=MENU)
    entries = []
    for child in layout[2]:
        entry_id, props = int(child[0]), plain(child[1])
        entries.append({
            "id": entry_id,
            "type": props.get("type", "standard"),
            "label": props.get("label", ""),
            "enabled": props.get("enabled", True),
            "visible": props.get("visible", True),
        })
    return menu, entries


def run_command(watcher, line):
    words = line.split(" ", 1)
    if not watcher.items:
        answer({"error": "no item registered"})
        return
    try:
        if words[0] == "item":
            bus_name, path, item = item_proxy(watcher)
            props = item.GetAll(ITEM, dbus_interface=dbus.PROPERTIES_IFACE)
            answer({"bus": bus_name, "path": path, "props": plain(props)})
        elif words[0] == "menu":
            answer({"entries": top_entries(watcher)[1]})
        elif words[0] == "click":
            menu, entries = top_entries(watcher)
            match = [e for e in entries if e["label"] == words[1]]
            if not match:
                answer({"error": "no entry " + words[1]})
                return
            menu.Event(dbus.Int32(match[0]["id"]), "clicked", dbus.Int32(0, variant_level=1),
                       dbus.UInt32(0), dbus_interface=MENU)
            answer({"clicked": match[0]["id"]})
        else:
            answer({"error": "unknown command " + words[0]})
    except dbus.DBusException as error:
        answer({"error": str(error)})


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    watcher = Watcher(bus)
    name = dbus.service.BusName(WATCHER, bus, do_not_queue=True)
    answer("WATCHING")

    def on_input(source, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        run_command(watcher, line.strip())
        return True

    loop = GLib.MainLoop()
    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
    loop.run()
    del name


if __name__ == "__main__":
    main()
