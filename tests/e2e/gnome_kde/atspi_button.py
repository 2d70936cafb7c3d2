#!/usr/bin/python3
"""Where a button of any program's window is, read through AT-SPI (a desktop's dialog).

Usage: atspi_button.py [--pid PID] [--window] LABEL [SECONDS]. Waits (default 20 s)
for a showing push button named LABEL and prints its middle in screen coordinates,
"X Y", for the pointer to click (the desktop's own dialogs: a Wayland program does not
know where its window is). With --pid, only a button of the program with that process
id; with --window, the middle in the coordinates of its window (a Wayland program's
own, for the test to add where the compositor shows the window), followed by that
window's width and height, "X Y W H". It only reads: the
click is the pointer's. Exit status 1 when none appears; the buttons seen are printed
then.
"""
import sys
import time

import pyatspi


def buttons(acc, out, depth=0):
    if depth > 30:
        return out
    for i in range(acc.childCount):
        child = acc.getChildAtIndex(i)
        if child is None:
            continue
        if child.getRoleName() in ("push button", "button"):
            out.append(child)
        buttons(child, out, depth + 1)
    return out


def main():
    args = sys.argv[1:]
    pid = None
    coords = pyatspi.DESKTOP_COORDS
    while args and args[0].startswith("--"):
        if args[0] == "--pid":
            pid = int(args[1])
            args = args[2:]
        elif args[0] == "--window":
            coords = pyatspi.WINDOW_COORDS
            args = args[1:]
        else:
            print(f"atspi_button: unknown option {args[0]}", file=sys.stderr)
            return 2
    label = args[0]
    deadline = time.monotonic() + (float(args[1]) if len(args) > 1 else 20)
    seen = []
    while time.monotonic() < deadline:
        try:
            desktop = pyatspi.Registry.getDesktop(0)
            found = []
            for i in range(desktop.childCount):
                app = desktop.getChildAtIndex(i)
                if app is not None and (pid is None or app.get_process_id() == pid):
                    buttons(app, found)
            seen = [b.name for b in found]
            for b in found:
                if b.name != label or not b.getState().contains(pyatspi.STATE_SHOWING):
                    continue
                box = b.queryComponent().getExtents(coords)
                if box.width <= 0 or box.height <= 0:
                    continue
                middle = f"{box.x + box.width // 2} {box.y + box.height // 2}"
                if coords == pyatspi.WINDOW_COORDS:
                    top = b
                    while top.parent is not None and top.parent.getRoleName() != "application":
                        top = top.parent
                    size = top.queryComponent().getExtents(coords)
                    middle += f" {size.width} {size.height}"
                print(middle)
                return 0
        except Exception:  # the registry is still starting, or a window went away
            pass
        time.sleep(0.2)
    print(f"atspi_button: no button {label!r}; buttons seen: {seen}", file=sys.stderr)
    return 1


sys.exit(main())
