#!/usr/bin/env python3
"""Reads and drives one application through the AT-SPI accessibility bus,
as a screen reader does.

  atspi_probe.py tree APP                     prints the accessible tree
  atspi_probe.py act APP ROLE NAME ACTION     runs an action of an object
  atspi_probe.py type APP ROLE NAME TEXT      sets the text of an editable object

An object is found by its role name and accessible name. Exits 1 when the
application or the object is not there, 2 on bad arguments.
"""
import sys
import time

import pyatspi

SHOWN_STATES = [
    ("checked", pyatspi.STATE_CHECKED),
    ("pressed", pyatspi.STATE_PRESSED),
    ("focused", pyatspi.STATE_FOCUSED),
    ("focusable", pyatspi.STATE_FOCUSABLE),
    ("disabled", None),
]


def find_app(name, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            app = desktop.getChildAtIndex(index)
            if app is not None and app.name == name:
                return app
        time.sleep(0.2)
    return None


def actions_of(accessible):
    try:
        action = accessible.queryAction()
    except NotImplementedError:
        return []
    return [action.getName(index) for index in range(action.nActions)]


def states_of(accessible):
    state = accessible.getState()
    shown = []
    for label, kind in SHOWN_STATES:
        if kind is None:
            if not state.contains(pyatspi.STATE_ENABLED) and not state.contains(pyatspi.STATE_SENSITIVE):
                shown.append(label)
        elif state.contains(kind):
            shown.append(label)
    return shown


def clean(text):
    return "".join(ch for ch in (text or "") if ch.isprintable())


def walk(accessible, depth=0):
    if accessible is None:
        return
    # What is not on screen is not read out; neither is anything below it.
    if depth > 0 and not accessible.getState().contains(pyatspi.STATE_VISIBLE):
        return
    if depth > 0:
        line = "  " * (depth - 1) + f"{accessible.getRoleName()} \"{clean(accessible.name)}\""
        states = states_of(accessible)
        if states:
            line += " [" + ", ".join(states) + "]"
        actions = actions_of(accessible)
        if actions:
            line += " {" + ", ".join(actions) + "}"
        print(line)
    for index in range(accessible.childCount):
        walk(accessible.getChildAtIndex(index), depth + 1)


def find(accessible, role, name):
    if accessible is None or not accessible.getState().contains(pyatspi.STATE_VISIBLE):
        return None
    if accessible.getRoleName() == role and clean(accessible.name) == name:
        return accessible
    for index in range(accessible.childCount):
        found = find(accessible.getChildAtIndex(index), role, name)
        if found is not None:
            return found
    return None


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    command, app_name = argv[1], argv[2]
    app = find_app(app_name)
    if app is None:
        print(f"no application {app_name!r} on the accessibility bus", file=sys.stderr)
        return 1
    if command == "tree" and len(argv) == 3:
        walk(app)
        return 0
    if command in ("act", "type") and len(argv) == 6:
        role, name, value = argv[3], argv[4], argv[5]
        target = find(app, role, name)
        if target is None:
            print(f"no {role} named {name!r}", file=sys.stderr)
            return 1
        if command == "type":
            target.queryEditableText().setTextContents(value)
            print("typed")
            return 0
        action = target.queryAction()
        for index in range(action.nActions):
            if action.getName(index).lower() == value.lower():
                action.doAction(index)
                print("done")
                return 0
        print(f"{role} {name!r} has no action {value!r}: {actions_of(target)}", file=sys.stderr)
        return 1
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
