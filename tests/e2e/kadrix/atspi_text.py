#!/usr/bin/python3
"""Prints the text of a message box of a running program, read through AT-SPI.

Usage: atspi_text.py [--active] TITLE [SECONDS]. Waits (default 20 s) for a dialog
named TITLE and prints its labels' texts, one a line. With --active, waits also until
the dialog is the active window (the desktop has given it the keyboard). Exit status 1
when none appears (or none becomes active).
"""
import sys
import time

import pyatspi

DIALOG_ROLES = {"alert", "dialog", "frame", "window"}


def labels(acc, out):
    for i in range(acc.childCount):
        child = acc.getChildAtIndex(i)
        if child is None:
            continue
        if child.getRoleName() == "label" and child.name:
            out.append(child.name)
        labels(child, out)
    return out


def find(title, active):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is None:
            continue
        for j in range(app.childCount):
            win = app.getChildAtIndex(j)
            if win is not None and win.name == title and win.getRoleName() in DIALOG_ROLES:
                if active and not win.getState().contains(pyatspi.STATE_ACTIVE):
                    continue
                return labels(win, [])
    return None


def main():
    args = sys.argv[1:]
    active = args[:1] == ["--active"]
    if active:
        args = args[1:]
    title = args[0]
    deadline = time.monotonic() + (float(args[1]) if len(args) > 1 else 20)
    while time.monotonic() < deadline:
        try:
            found = find(title, active)
        except Exception:  # the registry is still starting, or a window went away
            found = None
        if found:
            print("\n".join(found))
            return 0
        time.sleep(0.2)
    what = "active dialog" if active else "dialog"
    print(f"atspi_text: no {what} named {title!r}", file=sys.stderr)
    return 1


sys.exit(main())
