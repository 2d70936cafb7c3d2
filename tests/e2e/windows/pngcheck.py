#!/usr/bin/python3
"""pngcheck.py FILE X Y W H: the PNG FILE must be W x H pixels holding the test
pattern of xsession.sh (xs_pattern) from root pixel (X, Y) on."""
import struct
import sys
import zlib


def read_png(path):
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, palette = 8, b"", None
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            w, h, depth, color, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"PLTE":
            palette = [tuple(body[i:i + 3]) for i in range(0, len(body), 3)]
        elif kind == b"IDAT":
            idat += body
    assert depth == 8 and interlace == 0 and color in (2, 3, 6), (depth, color, interlace)
    channels = {2: 3, 3: 1, 6: 4}[color]
    raw = zlib.decompress(idat)
    stride = w * channels
    rows, prev, i = [], bytearray(stride), 0
    for _ in range(h):
        f, line = raw[i], bytearray(raw[i + 1:i + 1 + stride])
        i += 1 + stride
        for x in range(stride):
            a = line[x - channels] if x >= channels else 0
            b, c = prev[x], prev[x - channels] if x >= channels else 0
            if f == 1: line[x] = (line[x] + a) & 255
            elif f == 2: line[x] = (line[x] + b) & 255
            elif f == 3: line[x] = (line[x] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    def pixel(x, y):
        if color == 3:
            return palette[rows[y][x]]
        return tuple(rows[y][x * channels:x * channels + 3])
    return w, h, pixel


def main():
    path, x0, y0, w, h = sys.argv[1], *map(int, sys.argv[2:6])
    pw, ph, pixel = read_png(path)
    if (pw, ph) != (w, h):
        sys.exit(f"size {pw}x{ph}, expected {w}x{h}")
    for y in range(h):
        for x in range(w):
            X, Y = x0 + x, y0 + y
            want = (X & 255, Y & 255, (((X >> 8) & 15) << 4) | ((Y >> 8) & 15))
            if pixel(x, y) != want:
                sys.exit(f"pixel ({x}, {y}) is {pixel(x, y)}, expected {want}")


main()
