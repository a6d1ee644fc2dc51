#!/usr/bin/python3
"""Reads a program's lists as assistive technology does, over the session's accessibility bus
(AT-SPI). Prints "READY", then answers each line "<application> <combo box name>" with one
line: the JSON list of the names of the combo box's items, or null when no such combo box is
found (or its items cannot be read).
"""
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def children(node):
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is None:
            raise LookupError("a child that cannot be read")
        yield child


def find_combo(node, name, depth=0):
    if depth > 60:
        return None
    if node.get_role() == Atspi.Role.COMBO_BOX and node.get_name() == name:
        return node
    for child in children(node):
        found = find_combo(child, name, depth + 1)
        if found is not None:
            return found
    return None


def items(combo):
    """The names of the items below the combo box (its menu's items)."""
    names = []
    for child in children(combo):
        if child.get_role() in (Atspi.Role.MENU_ITEM, Atspi.Role.LIST_ITEM):
            names.append(child.get_name())
        else:
            names.extend(items(child))
    return names


def read(application, name):
    desktop = Atspi.get_desktop(0)
    for app in children(desktop):
        if app.get_name() != application:
            continue
        combo = find_combo(app, name)
        if combo is not None:
            return items(combo)
    return None


def main():
    print("READY", flush=True)
    for line in sys.stdin:
        application, _, name = line.rstrip("\n").partition(" ")
        try:
            answer = read(application, name)
        except Exception:  # an object that went away while it was read: no answer this time
            answer = None
        print(json.dumps(answer), flush=True)


if __name__ == "__main__":
    main()
