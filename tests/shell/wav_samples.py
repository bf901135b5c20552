# The first channel of a 32-bit float WAV (what --audio-out wav: writes), for
# the end-to-end checks: read_first_channel(path) -> (rate, samples).
import struct


def read_first_channel(path):
    data = open(path, "rb").read()
    pos, pcm, bits, channels, rate = 12, b"", 0, 1, 0
    while pos + 8 <= len(data):
        kind, n = struct.unpack("<4sI", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        pos += 8 + n + (n & 1)
        if kind == b"fmt ":
            _, channels, rate, _, _, bits = struct.unpack("<HHIIHH", body[:16])
        elif kind == b"data":
            pcm = body
    assert bits == 32, f"{path}: {bits}-bit output"
    return rate, struct.unpack(f"<{len(pcm) // 4}f", pcm[:len(pcm) // 4 * 4])[0::channels]
