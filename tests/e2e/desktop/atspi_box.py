#!/usr/bin/python3
"""Reads a message box through AT-SPI (Debian's python3-pyatspi).

  atspi_box.py CAPTION
Waits up to 15 s for a window (frame, dialog or alert) named CAPTION and prints
  role ROLE
  text TEXT             (each label)
  button NAME X Y       (each push button, with its centre in screen pixels)
"""
import sys
import time

import pyatspi

caption = sys.argv[1]


def find(acc, depth=0):
    if depth > 3:
        return None
    for child in acc:
        if child is None:
            continue
        if child.name == caption and child.getRoleName() in ("alert", "dialog", "frame"):
            return child
        found = find(child, depth + 1)
        if found:
            return found
    return None


def walk(acc, out):
    role = acc.getRoleName()
    if role == "label" and acc.name:
        out.append("text " + acc.name)
    elif role == "push button":
        e = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        out.append("button %s %d %d" % (acc.name, e.x + e.width // 2, e.y + e.height // 2))
    for child in acc:
        if child is not None:
            walk(child, out)


end = time.time() + 15
while True:
    box = find(pyatspi.Registry.getDesktop(0))
    if box is not None:
        out = ["role " + box.getRoleName()]
        walk(box, out)
        if any(line.startswith("button") for line in out):
            print("\n".join(out))
            sys.exit(0)
    if time.time() > end:
        sys.exit("no accessible window named " + caption)
    time.sleep(0.2)
