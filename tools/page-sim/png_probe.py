#!/usr/bin/env python3
"""Reads an 8-bit RGB or RGBA PNG (no interlace) with zlib alone.
  png_probe.py FILE                       prints "W H"
  png_probe.py FILE pixel X Y [X Y ...]   prints "R G B" for each point
  png_probe.py FILE bright X0 Y0 X1 Y1    prints how many pixels of the box are light (mean > 128)
  png_probe.py FILE diff OTHER X0 Y0 X1 Y1
                                          prints how many pixels of the box differ between the two
                                          pictures (a channel by more than 24)
  png_probe.py FILE near X0 Y0 X1 Y1 R G B
                                          prints how many pixels of the box are about that colour
                                          (each channel within 40)
"""
import struct
import sys
import zlib


def read_png(path):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit(f"{path}: not a PNG file")
    pos, idat, width, height, channels = 8, b"", 0, 0, 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or colour not in (2, 6) or interlace:
                sys.exit(f"{path}: only 8-bit RGB/RGBA without interlace is read here")
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, prev = [], bytearray(stride)
    for y in range(height):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = prev[i]
            c = prev[i - channels] if i >= channels else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    return width, height, channels, rows


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    w, h, ch, rows = read_png(sys.argv[1])
    args = sys.argv[2:]
    if not args:
        print(w, h)
    elif args[0] == "pixel" and len(args) >= 3 and len(args) % 2 == 1:
        for i in range(1, len(args), 2):
            x, y = int(args[i]), int(args[i + 1])
            if not (0 <= x < w and 0 <= y < h):
                sys.exit(f"point {x},{y} is outside the {w} x {h} picture")
            print(*rows[y][x * ch:x * ch + 3])
    elif args[0] == "bright" and len(args) == 5:
        x0, y0, x1, y1 = (int(v) for v in args[1:])
        n = 0
        for y in range(max(0, y0), min(h, y1)):
            for x in range(max(0, x0), min(w, x1)):
                if sum(rows[y][x * ch:x * ch + 3]) > 3 * 128:
                    n += 1
        print(n)
    elif args[0] == "diff" and len(args) == 6:
        w2, h2, ch2, rows2 = read_png(args[1])
        if (w2, h2) != (w, h):
            sys.exit(f"{args[1]} is {w2} x {h2}, not {w} x {h}")
        x0, y0, x1, y1 = (int(v) for v in args[2:])
        n = 0
        for y in range(max(0, y0), min(h, y1)):
            for x in range(max(0, x0), min(w, x1)):
                a, b = rows[y][x * ch:x * ch + 3], rows2[y][x * ch2:x * ch2 + 3]
                if any(abs(int(p) - int(q)) > 24 for p, q in zip(a, b)):
                    n += 1
        print(n)
    elif args[0] == "near" and len(args) == 8:
        x0, y0, x1, y1, r, g, b = (int(v) for v in args[1:])
        n = 0
        for y in range(max(0, y0), min(h, y1)):
            for x in range(max(0, x0), min(w, x1)):
                if all(abs(int(p) - q) <= 40 for p, q in zip(rows[y][x * ch:x * ch + 3], (r, g, b))):
                    n += 1
        print(n)
    else:
        sys.exit(__doc__)


main()
