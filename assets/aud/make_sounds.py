#!/usr/bin/env python3
"""Writes the UI sounds bi.wav, di.wav and dl.wav: short decaying tones, 16-bit mono 48 kHz."""
import math
import struct
import sys
import wave

RATE = 48000


def tone(path, parts):
    frames = bytearray()
    for freq, ms, level in parts:
        n = RATE * ms // 1000
        for i in range(n):
            t = i / RATE
            env = math.exp(-t * 60.0) * min(1.0, i / 48.0)
            v = level * env * math.sin(2 * math.pi * freq * t)
            frames += struct.pack("<h", int(v * 32767))
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(bytes(frames))


out = sys.argv[1] if len(sys.argv) > 1 else "."
tone(f"{out}/bi.wav", [(1760, 45, 0.6)])               # a bright click
tone(f"{out}/di.wav", [(1320, 30, 0.5)])               # a short tick
tone(f"{out}/dl.wav", [(990, 40, 0.5), (1480, 50, 0.5)])  # two-note confirmation
