#!/usr/bin/env python3
"""Independent check of a written PNG.

Usage: check_png.py FILE.png EXPECTED.rgb COLOUR_TYPE BIT_DEPTH [FILE.png ...]

EXPECTED.rgb holds the image's pixels as R, G, B bytes, rows top to bottom. The
file must hold exactly: signature, IHDR, PLTE (colour type 3 only, 2^depth
entries), IDAT chunks of 65535 data bytes each but the last, IEND; valid CRCs;
one complete zlib stream with nothing after it; every row filtered with Sub.
Exit status 0 when all holds; otherwise a message on stderr and status 1.
"""
import struct
import sys
import zlib


current = ""


def fail(msg):
    sys.stderr.write("check_png: %s: %s\n" % (current, msg))
    sys.exit(1)


def check(path, expected_path, colour, depth):
    global current
    current = path
    data = open(path, "rb").read()
    expected = open(expected_path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        fail("bad signature")
    pos, chunks = 8, []
    while pos < len(data):
        if pos + 12 > len(data):
            fail("truncated chunk at %d" % pos)
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        ctype = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        if len(body) != length or crc != zlib.crc32(ctype + body) & 0xFFFFFFFF:
            fail("bad length or CRC in %r" % ctype)
        chunks.append((ctype, body))
        pos += 12 + length

    types = [c[0] for c in chunks]
    head = [b"IHDR", b"PLTE"] if colour == 3 else [b"IHDR"]
    idats = types[len(head):-1]
    if types[:len(head)] != head or types[-1] != b"IEND" or not idats or set(idats) != {b"IDAT"}:
        fail("chunk order %r" % types)
    if chunks[-1][1]:
        fail("IEND not empty")
    sizes = [len(b) for t, b in chunks if t == b"IDAT"]
    if any(s != 65535 for s in sizes[:-1]) or not 0 < sizes[-1] <= 65535:
        fail("IDAT sizes %r" % sizes)

    width, height, bd, ct, comp, filt, inter = struct.unpack(">IIBBBBB", chunks[0][1])
    if (bd, ct, comp, filt, inter) != (depth, colour, 0, 0, 0):
        fail("IHDR %r" % ((width, height, bd, ct, comp, filt, inter),))
    palette = None
    if colour == 3:
        palette = chunks[1][1]
        if len(palette) != 3 * (1 << depth):
            fail("PLTE of %d bytes" % len(palette))

    z = zlib.decompressobj()
    raw = z.decompress(b"".join(b for t, b in chunks if t == b"IDAT"))
    if not z.eof or z.unused_data:
        fail("zlib stream incomplete or followed by data")

    bits = 24 if colour == 2 else depth
    row_bytes = (width * bits + 7) // 8
    if len(raw) != height * (row_bytes + 1):
        fail("%d bytes of image data, expected %d" % (len(raw), height * (row_bytes + 1)))
    bpp = 3 if colour == 2 else 1
    pixels = bytearray()
    for y in range(height):
        line = raw[y * (row_bytes + 1):(y + 1) * (row_bytes + 1)]
        if line[0] != 1:
            fail("row %d has filter %d" % (y, line[0]))
        row = bytearray(line[1:])
        for i in range(bpp, len(row)):
            row[i] = (row[i] + row[i - bpp]) & 0xFF
        if colour == 2:
            pixels += row
        else:
            for x in range(width):
                bit = x * depth
                index = (row[bit // 8] >> (8 - depth - bit % 8)) & ((1 << depth) - 1)
                pixels += palette[3 * index:3 * index + 3]
    if bytes(pixels) != expected:
        for i, (a, b) in enumerate(zip(pixels, expected)):
            if a != b:
                fail("pixel byte %d is %d, expected %d" % (i, a, b))
        fail("pixel data of %d bytes, expected %d" % (len(pixels), len(expected)))


def main():
    args = sys.argv[1:]
    if not args or len(args) % 4:
        fail("usage: check_png.py FILE.png EXPECTED.rgb COLOUR_TYPE BIT_DEPTH ...")
    for i in range(0, len(args), 4):
        check(args[i], args[i + 1], int(args[i + 2]), int(args[i + 3]))


main()
