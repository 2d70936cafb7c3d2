#!/usr/bin/python3
"""Times the screenshot portal alone: Screenshot (interactive=false) to its Response.

Usage: portal_shot.py RUNS. Prints one line per run, "run I portal MS" (or "run I
failed CODE"), and deletes the picture the portal wrote. Needs the session bus of a
desktop with the portal running.
"""
import os
import sys
import time
from urllib.parse import unquote, urlparse

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402


def shot(bus, token):
    sender = bus.get_unique_name()[1:].replace(".", "_")
    handle = f"/org/freedesktop/portal/desktop/request/{sender}/{token}"
    loop = GLib.MainLoop()
    answer = {}

    def on_response(_conn, _sender, _path, _iface, _signal, params):
        answer["code"], answer["results"] = params.unpack()
        loop.quit()

    # Subscribe before calling, so that no answer is missed.
    sub = bus.signal_subscribe(None, "org.freedesktop.portal.Request",
                               "Response", handle, None, Gio.DBusSignalFlags.NONE, on_response)
    start = time.monotonic()
    bus.call_sync("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                  "org.freedesktop.portal.Screenshot", "Screenshot",
                  GLib.Variant("(sa{sv})", ("", {"handle_token": GLib.Variant("s", token),
                                                  "interactive": GLib.Variant("b", False)})),
                  GLib.VariantType("(o)"), Gio.DBusCallFlags.NONE, 30000, None)
    GLib.timeout_add_seconds(30, loop.quit)
    loop.run()
    ms = (time.monotonic() - start) * 1000
    bus.signal_unsubscribe(sub)
    uri = answer.get("results", {}).get("uri", "")
    if uri.startswith("file://"):
        try:
            os.unlink(unquote(urlparse(uri).path))
        except OSError:
            pass
    return answer.get("code", -1), ms


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 10
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    for i in range(runs):
        code, ms = shot(bus, f"bench{os.getpid()}_{i}")
        print(f"run {i} portal {ms:.1f}" if code == 0 else f"run {i} failed {code}", flush=True)
    return 0


sys.exit(main())
