#!/usr/bin/python3
"""Pixel checks for the desktop end-to-end tests, against the xs_pattern picture
(R = x & 255, G = y & 255, B = ((x >> 8) & 15) << 4 | ((y >> 8) & 15), x and y in root
coordinates).

  pixels.py ppm FILE X0 Y0
      FILE (PPM) must equal the pattern's rectangle whose top-left is root (X0, Y0).
  pixels.py same FILE RAW W [565]
      FILE (PPM) must equal the top-left corner of RAW, an RGB image W pixels wide read
      by another program. With 565 (a 16-bit server) only each channel's top 5, 6 and 5
      bits are compared: the server's own value, whichever way a reader widens it.
  pixels.py screen RAW W H X0 Y0 WW WH [L T R B]
      RAW is the whole root (W x H RGB bytes, `import -window root rgb:`); the window
      area (X0, Y0, WW x WH) must show the pattern, with a one-pixel white outline of the
      window rectangle L,T,R,B (columns L and R-1, rows T and B-1) when given; outside the
      window area nothing is checked.
Exits 1 and names the first differing pixels when they differ.
"""
import sys


def pattern(x, y):
    return (x & 255, y & 255, (((x >> 8) & 15) << 4) | ((y >> 8) & 15))


def read_ppm(path):
    data = open(path, "rb").read()
    parts = data.split(b"\n", 3)
    assert parts[0] == b"P6", "not a PPM"
    w, h = map(int, parts[1].split())
    return w, h, parts[3]


def report(bad, total):
    if bad:
        for b in bad[:10]:
            print("pixel %d,%d is %s, expected %s" % b)
        print("%d of %d pixels differ" % (len(bad), total))
        sys.exit(1)


def check_ppm(path, x0, y0):
    w, h, px = read_ppm(path)
    bad = []
    for y in range(h):
        for x in range(w):
            exp = pattern(x0 + x, y0 + y)
            i = (y * w + x) * 3
            got = tuple(px[i:i + 3])
            if got != exp:
                bad.append((x, y, got, exp))
    report(bad, w * h)
    print("ok %dx%d" % (w, h))


def check_same(path, raw, W, bits=None):
    w, h, px = read_ppm(path)
    other = open(raw, "rb").read()
    shifts = (3, 2, 3) if bits == "565" else (0, 0, 0)
    bad = []
    for y in range(h):
        for x in range(w):
            i, j = (y * w + x) * 3, (y * W + x) * 3
            a = tuple(v >> s for v, s in zip(px[i:i + 3], shifts))
            b = tuple(v >> s for v, s in zip(other[j:j + 3], shifts))
            if a != b:
                bad.append((x, y, tuple(px[i:i + 3]), tuple(other[j:j + 3])))
    report(bad, w * h)
    print("ok %dx%d" % (w, h))


def check_screen(raw, W, H, x0, y0, ww, wh, rect=None):
    px = open(raw, "rb").read()
    assert len(px) == W * H * 3, "root is %d bytes, expected %d" % (len(px), W * H * 3)
    outline = set()
    if rect:
        l, t, r, b = rect
        if r > l and b > t:
            for x in range(l, r):
                outline.add((x, t))
                outline.add((x, b - 1))
            for y in range(t, b):
                outline.add((l, y))
                outline.add((r - 1, y))
    bad = []
    for y in range(wh):
        for x in range(ww):
            rx, ry = x0 + x, y0 + y
            if not (0 <= rx < W and 0 <= ry < H):
                continue
            exp = (255, 255, 255) if (x, y) in outline else pattern(rx, ry)
            i = (ry * W + rx) * 3
            got = tuple(px[i:i + 3])
            if got != exp:
                bad.append((x, y, got, exp))
    report(bad, ww * wh)
    print("ok")


if __name__ == "__main__":
    a = sys.argv[1:]
    if a[0] == "ppm":
        check_ppm(a[1], int(a[2]), int(a[3]))
    elif a[0] == "same":
        check_same(a[1], a[2], int(a[3]), a[4] if len(a) > 4 else None)
    elif a[0] == "screen":
        n = list(map(int, a[2:]))
        check_screen(a[1], *n[:6], rect=n[6:10] if len(n) >= 10 else None)
    else:
        sys.exit("unknown check " + a[0])
