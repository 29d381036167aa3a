#!/usr/bin/env python3
"""Reads and drives one application through the AT-SPI accessibility bus,
as a screen reader does.

  atspi_probe.py tree APP                     prints the accessible tree
  atspi_probe.py act APP ROLE NAME ACTION     runs an action of an object
  atspi_probe.py type APP ROLE NAME TEXT      puts text into an editable object
  atspi_probe.py text APP ROLE NAME           prints the text of an object

The tree has one object a line, indented by depth:
  role "name" [states] {actions}
with only the states a user hears about and without the focus action every
control has. An object is found by its role name and accessible name among
the objects on screen. Exits 1 when the application or the object is not
there or the call fails, 2 on bad arguments.
"""
import sys
import time

import pyatspi

SHOWN_STATES = [
    ("checked", pyatspi.STATE_CHECKED),
    ("pressed", pyatspi.STATE_PRESSED),
    ("focused", pyatspi.STATE_FOCUSED),
    ("busy", pyatspi.STATE_BUSY),
    ("editable", pyatspi.STATE_EDITABLE),
]
# Every focusable object offers it; it says nothing about what it does.
QUIET_ACTIONS = {"SetFocus"}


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
    shown = [label for label, kind in SHOWN_STATES if state.contains(kind)]
    # A control that cannot be used is neither enabled nor sensitive.
    if not state.contains(pyatspi.STATE_ENABLED) and not state.contains(pyatspi.STATE_SENSITIVE):
        shown.append("disabled")
    return shown


def clean(text):
    return "".join(ch for ch in (text or "") if ch.isprintable())


def line_of(accessible):
    line = f"{accessible.getRoleName()} \"{clean(accessible.name)}\""
    states = states_of(accessible)
    if states:
        line += " [" + ", ".join(states) + "]"
    # Qt lists an action twice when the application handles it itself.
    actions = [name for name in dict.fromkeys(actions_of(accessible)) if name not in QUIET_ACTIONS]
    if actions:
        line += " {" + ", ".join(actions) + "}"
    return line


def shown(accessible):
    return accessible is not None and accessible.getState().contains(pyatspi.STATE_VISIBLE)


def walk(accessible, depth=0):
    # What is not on screen is not read out; neither is anything below it.
    if accessible is None or (depth > 0 and not shown(accessible)):
        return
    if depth > 0:
        print("  " * (depth - 1) + line_of(accessible))
    for index in range(accessible.childCount):
        walk(accessible.getChildAtIndex(index), depth + 1)


def find(accessible, role, name):
    if not shown(accessible):
        return None
    if accessible.getRoleName() == role and clean(accessible.name) == name:
        return accessible
    for index in range(accessible.childCount):
        found = find(accessible.getChildAtIndex(index), role, name)
        if found is not None:
            return found
    return None


def run_action(target, wanted):
    action = target.queryAction()
    for index in range(action.nActions):
        if action.getName(index).lower() == wanted.lower():
            return action.doAction(index)
    print(f"no action {wanted!r} among {actions_of(target)}", file=sys.stderr)
    return False


def type_into(target, text):
    try:
        return target.queryEditableText().setTextContents(text)
    except NotImplementedError:
        pass
    # Without an editable-text interface a screen reader's user types: the
    # object gets the focus and the keys go to it as key events.
    if not run_action(target, "SetFocus"):
        return False
    deadline = time.monotonic() + 5.0
    while not target.getState().contains(pyatspi.STATE_FOCUSED):
        if time.monotonic() > deadline:
            print("the object did not take the focus", file=sys.stderr)
            return False
        time.sleep(0.05)
    pyatspi.Registry.generateKeyboardEvent(0, text, pyatspi.KEY_STRING)
    return True


def main(argv):
    if len(argv) < 3 or argv[1] not in ("tree", "act", "type", "text"):
        print(__doc__, file=sys.stderr)
        return 2
    command, app_name, rest = argv[1], argv[2], argv[3:]
    expected = {"tree": 0, "act": 3, "type": 3, "text": 2}[command]
    if len(rest) != expected:
        print(__doc__, file=sys.stderr)
        return 2
    app = find_app(app_name)
    if app is None:
        print(f"no application {app_name!r} on the accessibility bus", file=sys.stderr)
        return 1
    if command == "tree":
        walk(app)
        return 0
    role, name = rest[0], rest[1]
    target = find(app, role, name)
    if target is None:
        print(f"no {role} named {name!r} on screen", file=sys.stderr)
        return 1
    if command == "text":
        text = target.queryText()
        print(clean(text.getText(0, text.characterCount)))
        return 0
    if command == "type":
        done = type_into(target, rest[2])
    else:
        done = run_action(target, rest[2])
    if not done:
        print(f"{command} {rest[2]!r} on {role} {name!r} was refused", file=sys.stderr)
        return 1
    print("done")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
