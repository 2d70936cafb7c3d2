#!/usr/bin/python3
"""Times launch to full-screen windows on every output of a sway session.

Usage: launch_watch.py [--runs N] [--close CMD] OUTPUTS -- PROGRAM ARGS...

For each run it subscribes to sway's window events (IPC, $SWAYSOCK), notes the time,
starts PROGRAM and waits until PROGRAM's process has a full-screen window on OUTPUTS
distinct outputs: "shown" in milliseconds. A window is mapped once its first picture
is committed, so at that moment the frozen desktop is on every output. The program is
then closed with CMD (run through /bin/sh, e.g. a right click) or ended, and the next
run starts when it has exited. Prints one line per run: "run I shown MS" or
"run I timeout".
"""
import argparse
import json
import os
import selectors
import signal
import socket
import struct
import subprocess
import sys
import time

MAGIC = b"i3-ipc"
GET_TREE, SUBSCRIBE = 4, 2


def send(sock, kind, payload=b""):
    sock.sendall(MAGIC + struct.pack("=II", len(payload), kind) + payload)


def recv(sock):
    head = b""
    while len(head) < 14:
        part = sock.recv(14 - len(head))
        if not part:
            raise EOFError("sway closed the connection")
        head += part
    size, kind = struct.unpack("=II", head[6:])
    body = b""
    while len(body) < size:
        part = sock.recv(size - len(body))
        if not part:
            raise EOFError("sway closed the connection")
        body += part
    return kind, json.loads(body)


def output_rects(sock):
    send(sock, GET_TREE)
    _, tree = recv(sock)
    return [(o["name"], o["rect"]) for o in tree["nodes"] if o["type"] == "output"
            and o["name"] != "__i3"]


def output_of(rect, outputs):
    cx, cy = rect["x"] + rect["width"] // 2, rect["y"] + rect["height"] // 2
    for name, r in outputs:
        if r["x"] <= cx < r["x"] + r["width"] and r["y"] <= cy < r["y"] + r["height"]:
            return name
    return None


def one_run(path, want, argv, timeout):
    query = socket.socket(socket.AF_UNIX)
    query.connect(path)
    outputs = output_rects(query)
    events = socket.socket(socket.AF_UNIX)
    events.connect(path)
    send(events, SUBSCRIBE, b'["window"]')
    recv(events)  # {"success": true}
    start = time.monotonic()
    proc = subprocess.Popen(argv, start_new_session=True)
    shown = {}  # container id -> output, for the program's full-screen windows
    sel = selectors.DefaultSelector()
    sel.register(events, selectors.EVENT_READ)
    result = None
    while result is None:
        left = start + timeout - time.monotonic()
        if left <= 0 or proc.poll() is not None:
            break
        if not sel.select(left):
            continue
        _, ev = recv(events)
        con = ev.get("container") or {}
        if con.get("pid") != proc.pid:
            continue
        if ev.get("change") == "close" or not con.get("fullscreen_mode"):
            shown.pop(con.get("id"), None)
        else:
            shown[con["id"]] = output_of(con["rect"], outputs)
        if len({o for o in shown.values() if o}) >= want:
            result = (time.monotonic() - start) * 1000
    events.close()
    query.close()
    return proc, result


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=10)
    ap.add_argument("--close", default="")
    ap.add_argument("--timeout", type=float, default=20)
    ap.add_argument("outputs", type=int)
    ap.add_argument("argv", nargs=argparse.REMAINDER)
    a = ap.parse_args()
    argv = a.argv[1:] if a.argv[:1] == ["--"] else a.argv
    path = os.environ["SWAYSOCK"]
    for i in range(a.runs):
        proc, ms = one_run(path, a.outputs, argv, a.timeout)
        print(f"run {i} shown {ms:.1f}" if ms is not None else f"run {i} timeout", flush=True)
        if a.close and proc.poll() is None:
            subprocess.run(a.close, shell=True, check=False)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
        time.sleep(0.3)
    return 0


sys.exit(main())
