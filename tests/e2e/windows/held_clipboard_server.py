#!/usr/bin/env python3
"""An upload server for the busy-clipboard test: held_clipboard_server.py PORTFILE GO HELD.
Writes its port to PORTFILE. For each request, once it has come in full: creates the
file GO (the clipboard holder's cue), waits up to 30 s until the file HELD says
"held" (the holder has the clipboard open) and answers with a link, so that the link
arrives while the clipboard is held. Without "held" in time it answers 500."""
import os
import socket
import sys
import time

LINK = b"http://127.0.0.1/pics/held.png"


def serve(conn, go, held):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(body) < length:
        chunk = conn.recv(65536)
        if not chunk:
            return
        body += chunk
    open(go, "w").close()
    end = time.monotonic() + 30
    state = ""
    while time.monotonic() < end:
        try:
            state = open(held).read()
        except OSError:
            state = ""
        if state:
            break
        time.sleep(0.002)
    if state != "held":
        conn.sendall(b"HTTP/1.0 500 Holder Not Ready\r\nContent-Length: 0\r\n\r\n")
        return
    reply = b'<?xml version="1.0" encoding="utf-8"?>\n<picture link="' + LINK + b'"/>\n'
    conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n" % len(reply) + reply)


def main():
    portfile, go, held = sys.argv[1:4]
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    with open(portfile + ".tmp", "w") as f:
        f.write(str(listener.getsockname()[1]))
    os.rename(portfile + ".tmp", portfile)
    while True:
        conn, _ = listener.accept()
        with conn:
            serve(conn, go, held)


main()
