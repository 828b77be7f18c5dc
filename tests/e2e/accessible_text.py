#!/usr/bin/python3
"""Reads what a running program shows in its text views, the way a screen
reader does, over the accessibility bus.

    accessible_text.py PID

Prints, as a JSON array, the accessible name of every showing control of
process PID (a label's or a message's text) and the whole text of those that
offer one (AT-SPI 2 Text interface): viewers, edits.
Exits 1 when the program's tree cannot be read yet. The program must expose
its tree (Qt: QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1)."""

import json
import sys

import dbus

from accessible import ACCESSIBLE, STATE_SHOWING, accessibility_bus, has_state, program_windows

TEXT = "org.a11y.atspi.Text"


def texts(bus, name, path, found):
    node = bus.get_object(name, path, introspect=False)
    if not has_state(node, STATE_SHOWING):
        return
    name = dbus.Interface(node, "org.freedesktop.DBus.Properties").Get(ACCESSIBLE, "Name")
    if name:
        found.append(str(name))
    if TEXT in node.GetInterfaces(dbus_interface=ACCESSIBLE):
        found.append(str(node.GetText(0, -1, dbus_interface=TEXT)))
    for child_name, child_path in node.GetChildren(dbus_interface=ACCESSIBLE):
        texts(bus, child_name, child_path, found)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    pid = int(sys.argv[1])
    found = []
    try:
        bus = accessibility_bus()
        for window_name, window_path in program_windows(bus, pid):
            texts(bus, window_name, window_path, found)
    except dbus.DBusException as error:  # the program is still starting, or a node went away
        print(f"accessible_text.py: {error.get_dbus_message()}", file=sys.stderr)
        sys.exit(1)
    print(json.dumps(found, ensure_ascii=False))


if __name__ == "__main__":
    main()
