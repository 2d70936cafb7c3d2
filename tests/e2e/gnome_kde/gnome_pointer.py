#!/usr/bin/python3
"""A mouse for tests on a headless GNOME Shell, through mutter's remote desktop API.

Usage: gnome_pointer.py COMMAND...   run the commands, then exit
       gnome_pointer.py -            one command a line from stdin; "ok" or
                                     "error ..." a line back
Commands (layout coordinates, the layout's top-left at 0,0):
  move X Y      the pointer to (X, Y)
  down BUTTON   press BUTTON (left, middle, right); up BUTTON releases it
  key NAME      press and release a key (an X keysym name: Escape, Return, Shift_L, Print)
  sleep MS      wait MS milliseconds
The session (org.gnome.Mutter.RemoteDesktop, no screen stream) moves the pointer only
relatively: the first move of a run pushes it into the top-left corner, and every
move after goes from the point before. The seat has a pointer and a keyboard only
once the session has used them. A button still pressed at the end is released.
"""
import sys
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

BUTTONS = {"left": 0x110, "right": 0x111, "middle": 0x112}
KEYSYMS = {"Escape": 0xFF1B, "Return": 0xFF0D, "Tab": 0xFF09, "Shift_L": 0xFFE1, "Print": 0xFF61}
NAME = "org.gnome.Mutter.RemoteDesktop"


class Pointer:
    def __init__(self):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        path = self.call("/org/gnome/Mutter/RemoteDesktop", "", "CreateSession", None, "(o)")[0]
        self.session = path
        self.call(path, ".Session", "Start", None, None)
        self.at = None
        self.pressed = set()

    def call(self, path, iface, method, args, reply):
        return self.bus.call_sync(NAME, path, NAME + iface, method, args,
                                  GLib.VariantType(reply) if reply else None,
                                  Gio.DBusCallFlags.NONE, 10000, None)

    def relative(self, dx, dy):
        self.call(self.session, ".Session", "NotifyPointerMotionRelative",
                  GLib.Variant("(dd)", (float(dx), float(dy))), None)

    def run(self, words):
        cmd = words[0]
        if cmd == "move" and len(words) == 3:
            x, y = float(words[1]), float(words[2])
            if self.at is None:
                self.relative(-100000, -100000)  # held at the layout's corner
                self.at = (0.0, 0.0)
            self.relative(x - self.at[0], y - self.at[1])
            self.at = (x, y)
        elif cmd in ("down", "up") and len(words) == 2 and words[1] in BUTTONS:
            code = BUTTONS[words[1]]
            self.call(self.session, ".Session", "NotifyPointerButton",
                      GLib.Variant("(ib)", (code, cmd == "down")), None)
            (self.pressed.add if cmd == "down" else self.pressed.discard)(code)
        elif cmd == "key" and len(words) == 2 and words[1] in KEYSYMS:
            for down in (True, False):
                self.call(self.session, ".Session", "NotifyKeyboardKeysym",
                          GLib.Variant("(ub)", (KEYSYMS[words[1]], down)), None)
        elif cmd == "sleep" and len(words) == 2:
            time.sleep(int(words[1]) / 1000)
        else:
            raise ValueError("unknown command " + " ".join(words))

    def close(self):
        for code in list(self.pressed):
            self.call(self.session, ".Session", "NotifyPointerButton",
                      GLib.Variant("(ib)", (code, False)), None)
        self.call(self.session, ".Session", "Stop", None, None)


def main():
    args = sys.argv[1:]
    try:
        p = Pointer()
    except GLib.Error as e:
        print(f"gnome_pointer: no remote desktop session: {e.message}", file=sys.stderr)
        return 1
    status = 0
    try:
        if args == ["-"]:
            for line in sys.stdin:
                words = line.split()
                if not words:
                    continue
                try:
                    p.run(words)
                    print("ok", flush=True)
                except (ValueError, GLib.Error) as e:
                    print(f"error {e}", flush=True)
        else:
            i = 0
            while i < len(args):
                n = 3 if args[i] == "move" else 2
                p.run(args[i:i + n])
                i += n
    except (ValueError, GLib.Error) as e:
        print(f"gnome_pointer: {e}", file=sys.stderr)
        status = 1
    finally:
        p.close()
    return status


sys.exit(main())
