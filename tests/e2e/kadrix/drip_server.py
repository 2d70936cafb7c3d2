#!/usr/bin/env python3
"""An upload server that takes every request whole and then answers it one byte a
second, for the tests of a cancelled upload. Usage: drip_server.py PORTFILE LOG [slow
[RATE]]. Writes its port to PORTFILE; appends to LOG one line per connection
("connect") and one per request ("request BYTES") once the request has come in full.

With "slow" it reads the request at RATE bytes a second (512 KiB by default), with
the system's own buffers, and answers at once with a 503, for the tests of the
upload's progress. LOG.read then holds "READ TOTAL", updated as each piece is read
(before the time that the piece takes): the bytes of the request read so far and its
size, 0 until the head has come."""
import os
import socket
import sys
import threading
import time

SLOW = len(sys.argv) > 3 and sys.argv[3] == "slow"
RATE = int(sys.argv[4]) if len(sys.argv) > 4 else 512 * 1024  # bytes a second when slow


class Reader:
    """Reads one connection's request; when slow, each piece takes its time at RATE
    (a server held up meanwhile does not catch up), and the count goes to LOG.read."""

    def __init__(self, conn, log):
        self.conn, self.log, self.read, self.total, self.head = conn, log, 0, 0, b""

    def receive(self):
        chunk = self.conn.recv(65536)
        if SLOW:
            self.read += len(chunk)
            if not self.total:
                self.head += chunk
                if b"\r\n\r\n" in self.head:
                    self.total = request_size(self.head)
            self.tell()
            time.sleep(len(chunk) / RATE)
        return chunk

    def tell(self):
        with open(self.log + ".read.tmp", "w") as f:
            f.write("%d %d\n" % (self.read, self.total))
        os.replace(self.log + ".read.tmp", self.log + ".read")


def content_length(head):
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            return int(value.strip())
    return 0


def request_size(data):
    """The size of the request whose head `data` holds in full."""
    head = data.partition(b"\r\n\r\n")[0]
    return len(head) + 4 + content_length(head)


def serve(conn, log):
    with conn:
        reader = Reader(conn, log)
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = reader.receive()
            if not chunk:
                return
            data += chunk
        head, _, body = data.partition(b"\r\n\r\n")
        length = content_length(head)
        while len(body) < length:
            chunk = reader.receive()
            if not chunk:
                return
            body += chunk
        with open(log, "a") as f:
            f.write("request %d\n" % (len(head) + 4 + len(body)))
        if SLOW:
            conn.sendall(b"HTTP/1.0 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n")
            return
        reply = b"HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n<picture link=\"http://127.0.0.1/x.png\"/>"
        try:
            for i in range(len(reply)):
                conn.sendall(reply[i:i + 1])
                time.sleep(1)
        except OSError:
            return

def main():
    portfile, log = sys.argv[1], sys.argv[2]
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    with open(portfile + ".tmp", "w") as f:
        f.write(str(listener.getsockname()[1]))
    os.rename(portfile + ".tmp", portfile)
    while True:
        conn, _ = listener.accept()
        with open(log, "a") as f:
            f.write("connect\n")
        threading.Thread(target=serve, args=(conn, log), daemon=True).start()

main()
