#!/usr/bin/python3
"""Prints the text of a message box of a running program, read through AT-SPI.

Usage: atspi_text.py TITLE [SECONDS]. Waits (default 20 s) for a dialog named TITLE
and prints its labels' texts, one a line. Exit status 1 when none appears.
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


def find(title):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is None:
            continue
        for j in range(app.childCount):
            win = app.getChildAtIndex(j)
            if win is not None and win.name == title and win.getRoleName() in DIALOG_ROLES:
                return labels(win, [])
    return None


def main():
    title = sys.argv[1]
    deadline = time.monotonic() + (float(sys.argv[2]) if len(sys.argv) > 2 else 20)
    while time.monotonic() < deadline:
        try:
            found = find(title)
        except Exception:  # the registry is still starting, or a window went away
            found = None
        if found:
            print("\n".join(found))
            return 0
        time.sleep(0.2)
    print(f"atspi_text: no dialog named {title!r}", file=sys.stderr)
    return 1


sys.exit(main())
