#!/usr/bin/env python3
"""Tells round particles from square ones in a frame.
  particle_shape.py PNG_PROBE FILE [X0 Y0 X1 Y1]
Finds the small lone blobs of light (particles: 5 to 40 pixels across, about
as wide as high) and prints "blobs N round M": a blob is round when the mean
of its bounding box's four corner pixels is below half its brightest pixel,
as a disc is and a filled square is not.
"""
import sys
import types


def main():
    if len(sys.argv) not in (3, 7):
        sys.exit(__doc__)
    source = open(sys.argv[1]).read()
    probe = types.SimpleNamespace()
    exec(source[:source.index("def main")], probe.__dict__)
    w, h, ch, rows = probe.read_png(sys.argv[2])
    x0, y0, x1, y1 = (0, 0, w, h) if len(sys.argv) == 3 else map(int, sys.argv[3:7])

    def lum(x, y):
        p = rows[y][x * ch:x * ch + 3]
        return max(p)

    seen = set()
    blobs = rounds = 0
    for y in range(y0, y1):
        for x in range(x0, x1):
            if (x, y) in seen or lum(x, y) <= 24:
                continue
            # The blob's pixels (4-connected, above 24).
            stack, pixels = [(x, y)], []
            seen.add((x, y))
            while stack and len(pixels) < 2000:
                px, py = stack.pop()
                pixels.append((px, py))
                for qx, qy in ((px + 1, py), (px - 1, py), (px, py + 1), (px, py - 1)):
                    if x0 <= qx < x1 and y0 <= qy < y1 and (qx, qy) not in seen and lum(qx, qy) > 24:
                        seen.add((qx, qy))
                        stack.append((qx, qy))
            xs = [p[0] for p in pixels]
            ys = [p[1] for p in pixels]
            bw, bh = max(xs) - min(xs) + 1, max(ys) - min(ys) + 1
            if not (5 <= bw <= 40 and 5 <= bh <= 40) or max(bw, bh) > 1.5 * min(bw, bh):
                continue
            peak = max(lum(px, py) for px, py in pixels)
            if peak < 96:
                continue
            corners = [lum(cx, cy) for cx in (min(xs), max(xs)) for cy in (min(ys), max(ys))]
            blobs += 1
            if sum(corners) / 4 < peak / 2:
                rounds += 1
    print("blobs %d round %d" % (blobs, rounds))


main()
