#!/usr/bin/env python3
"""Writes the particle system's package data into engine/particles/package:
"pts.txt" (the firework definitions) and the particle images under res/.
Run again after changing it; the output is committed."""
import json
import math
import os
import struct
import zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "package")


def premultiplied(pixel):
    # The particle programs add the picture's colour as it is stored: a pixel
    # carries no more colour than its alpha lets through, so what is
    # transparent adds nothing and a particle keeps the picture's shape.
    def px(x, y, w, h):
        r, g, b, a = pixel(x, y, w, h)
        return tuple(int(round(c * a / 255)) for c in (r, g, b)) + (a,)
    return px


def png(path, w, h, pixel):
    pixel = premultiplied(pixel)
    rows = b""
    for y in range(h):
        rows += b"\0" + b"".join(bytes(pixel(x, y, w, h)) for x in range(w))

    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xFFFFFFFF)

    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")
    write(path, data)


def dds(path, w, h, pixel):
    # 32-bit uncompressed pixels stored blue, green, red, alpha.
    pf = struct.pack("<IIIIIIII", 32, 0x41, 0, 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000)
    header = struct.pack("<4sIIIIIII", b"DDS ", 124, 0x100F, h, w, w * 4, 0, 1) + b"\0" * 44 + pf
    header += struct.pack("<IIIII", 0x1000, 0, 0, 0, 0)
    pixel = premultiplied(pixel)
    body = b""
    for y in range(h):
        for x in range(w):
            r, g, b, a = pixel(x, y, w, h)
            body += bytes((b, g, r, a))
    write(path, header + body)


def write(path, data):
    full = os.path.join(OUT, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as f:
        f.write(data)


def radial(power, tint=(255, 255, 255)):
    def px(x, y, w, h):
        d = math.hypot((x + 0.5) / w * 2 - 1, (y + 0.5) / h * 2 - 1)
        a = max(0.0, 1.0 - d) ** power
        return (*tint, int(round(a * 255)))
    return px


def star(points):
    def px(x, y, w, h):
        dx, dy = (x + 0.5) / w * 2 - 1, (y + 0.5) / h * 2 - 1
        d, t = math.hypot(dx, dy), math.atan2(dy, dx)
        edge = 0.45 + 0.45 * abs(math.cos(t * points / 2))
        a = max(0.0, 1.0 - d / max(edge, 0.01)) ** 1.5
        return (255, 255, 255, int(round(min(a, 1.0) * 255)))
    return px


def heart(x, y, w, h):
    u, v = (x + 0.5) / w * 2.4 - 1.2, 1.1 - (y + 0.5) / h * 2.4
    f = (u * u + v * v - 1) ** 3 - u * u * v ** 3
    return (255, 255, 255, 255 if f <= 0 else 0)


def rainbow(x, y, w, h):
    t = x / (w - 1)
    r, g, b = (int(255 * max(0.0, min(1.0, abs(t * 6 - k) - 1 if k != 2 and k != 4 else 2 - abs(t * 6 - k))))
               for k in (3, 2, 4))
    return (r, g, b, 255)


def shape(x, y, w, h):
    dx, dy = (x + 0.5) / w * 2 - 1, (y + 0.5) / h * 2 - 1
    return (int(128 + 127 * dx), int(128 + 127 * dy), 200, 255 if abs(dx) + abs(dy) < 1 else 0)


def emitter(**k):
    rec = {}
    for key, v in k.items():
        rec[{"spd": "spd__", "spr": "spr__", "rad": "rad__", "m": "m____", "tex2": "tex2_"}.get(key, key)] = v
    return rec


def rocket_fw(color, burst_color, burst_gmode="0", tex=0, burst_count=42, rebirth=1):
    return [
        emitter(emcnt=1, rebth=rebirth, conv0=1, conv1=2, conv2=1 if rebirth > 1 else 0, life0=0.8, life1=0.1,
                spd=170, spr=0, rad=6, m=0.3, decml=0.1, gmode="20", texId=0, color=color, mpcol="0"),
        emitter(emcnt=burst_count, life0=1.4, life1=0.4, spd=160, spr=0.1, rad=9, m=1.0, decml=1.0,
                gmode=burst_gmode, texId=tex, color=burst_color, mpcol="1", mprad="3"),
        emitter(emcnt=3, life0=0.35, life1=0.1, spd=15, spr=0.1, rad=4, m=0.2, texId=0, color=color, mpcol="1"),
    ]


def burst_fw(color, tex=0, count=40, gmode="0"):
    return [
        emitter(emcnt=1, rebth=1, conv0=1, life0=0.05, spd=0, texId=0, color=color, rad=0),
        emitter(emcnt=count, life0=1.2, life1=0.3, spd=180, spr=0.2, rad=8, m=0.8, gmode=gmode, texId=tex,
                color=color, mpcol="1", mprad="3"),
    ]


def definitions():
    colours = ["FFFFD080", "FFFF6060", "FF60FF80", "FF80A0FF", "FFFFFF80", "FFFF80FF", "FF80FFFF"]
    d = {}
    names = {1: "StarLight", 2: "Sakura", 3: "Fire", 4: "Petal", 5: "LightFlow", 10: "Starlight",
             12: "Sakura", 14: "SparkD", 15: "SuperFwX1", 16: "Straight2C", 17: "Straight2W", 21: "Snow",
             22: "FireBallUp", 23: "FireBallUpFlw", 24: "SuperFwBig", 25: "Sakura2", 26: "Star2", 27: "Star2max",
             28: "Snow1", 29: "Spring", 30: "SnowFrame", 31: "SnowFrameBt", 32: "PtCloud", 36: "TxtMovTo1"}
    for i in range(35):
        c = colours[i % len(colours)]
        name = "F%02d_%s" % (i, names.get(i, "Burst"))
        if i in (15, 17, 24):
            d[name] = rocket_fw(c, colours[(i + 3) % len(colours)], burst_gmode="2" if i == 24 else "0",
                                tex=3 if i == 15 else 0)
        elif i in (1, 2, 3, 4, 5):
            d[name] = [emitter(emcnt=1, life0=0.9, life1=0.3, spd=30, spr=0.3, rad=6, m=0.5, texId=3 if i == 1 else 4,
                               color=c, mpcol="1", mprad="3")]
        else:
            d[name] = burst_fw(c, tex=[0, 3, 4, 2][i % 4], gmode=["0", "2", "3", "11"][i % 4])
    d["F35_TxtMoveTo_EXPEND"] = [emitter(emcnt=1, rebth=1, conv0=2, life0=3.0, spr=1.0, rad=3, cflag="2000100",
                                         color="FFFFFFFF")]
    d["F36_TxtMovTo1"] = [emitter(emcnt=1, life0=3.0, spr=1.0, rad=3, cflag="2000100", color="FFFFFFFF")]
    d["F37_PtMoveTo"] = [emitter(emcnt=1, life0=4.0, spr=1.0, rad=3, cflag="2000100", color="FFFFFFFF")]
    d["F38_TxtCvtTo"] = [emitter(emcnt=1, life0=1.5, life1=0.5, spd=60, rad=4, m=1.0, color="FFFFE0A0", mpcol="1")]
    return d


def main():
    write("pts.txt", json.dumps({"arrFw": definitions()}, indent=1, sort_keys=True).encode())
    dds("res/pt1.dds", 32, 32, radial(1.6))
    png("res/fireball.png", 32, 32, radial(0.8, (255, 200, 120)))
    dds("res/ptheart.dds", 32, 32, heart)
    dds("res/ptstar1.dds", 32, 32, star(5))
    png("res/ptball.png", 32, 32, radial(0.5))
    png("res/ptastarlight.png", 32, 32, star(4))
    png("res/ptsnow.png", 32, 32, star(6))
    for i in range(5):
        png("res/fw/knllight/ptr0%d.png" % i, 32, 32, star(4 + i))
    png("res/rainbow128x2.png", 128, 2, rainbow)
    png("res/s0.png", 64, 64, shape)


if __name__ == "__main__":
    main()
