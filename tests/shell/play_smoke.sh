#!/usr/bin/env bash
# The program plays media in its window, headless (SDL offscreen, dummy sound):
#  1. quad10.mp4 by file activation: opened through the platform player, the
#     window fitted to the video with its four quadrants upright in the last
#     frame, at least 3 s of the 1 kHz tone in the WAV output;
#  2. clip.mp4 (2 s) and subs.mkv: the first plays to its end and the list
#     advances to the second, which opens through the stream source.
# usage: play_smoke.sh PROGRAM FIXTURES
set -u
prog=$1 fixtures=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy VORELPLAYER_UPNP_IF=none VORELPLAYER_MPRIS=0
cd "$work"

probe="$(dirname "$0")/../../tools/page-sim/png_probe.py"
source "$(dirname "$0")/e2e_lib.sh"

# --- 1. one video file, its picture and its sound
fresh_home
trace="$work/quad.trace"
quad="$fixtures/quad10.mp4"
VORELPLAYER_TRACE="$trace" timeout 60 "$prog" --quit-after 8 --audio-out wav:out.wav --window-snapshot shot.png "$quad"
rc=$?
((rc == 0)) || fail "the program ended with $rc"
has "page: media opened (OpenMode 2)"
has "playlist: count 1, current 0: $quad"
[[ "$(python3 "$probe" shot.png)" == "640 360" ]] || fail "shot.png is $(python3 "$probe" shot.png), not 640 x 360"
# Red top left, green top right, blue bottom left, white bottom right.
pixels shot.png <<'EOF' || fail "the window snapshot is wrong"
160 100 255 0 0
480 100 0 255 0
160 270 0 0 255
480 270 255 255 255
EOF
[[ -s out.wav ]] || fail "no sound written to out.wav"
# The tone: 50 ms blocks of the first channel that are loud and cross zero 2000 times a second.
python3 - out.wav <<'PY' || fail "out.wav does not hold 3 s of the 1 kHz tone"
import struct, sys
data = open(sys.argv[1], "rb").read()
assert data[:4] == b"RIFF" and data[8:12] == b"WAVE", "not a WAV file"
pos, fmt, pcm = 12, None, b""
while pos + 8 <= len(data):
    kind, n = struct.unpack("<4sI", data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + n]
    pos += 8 + n + (n & 1)
    if kind == b"fmt ":
        fmt_body = body
        fmt = struct.unpack("<HHIIHH", body[:16])
    elif kind == b"data":
        pcm = body
tag, channels, rate, _, align, bits = fmt
if tag == 0xFFFE:  # extensible: the sub-format GUID starts with the plain tag
    tag = struct.unpack("<H", fmt_body[24:26])[0]
if tag == 3 and bits == 32:
    count = len(pcm) // 4
    samples = struct.unpack(f"<{count}f", pcm[:count * 4])
elif tag == 1 and bits == 16:
    count = len(pcm) // 2
    samples = [s / 32768 for s in struct.unpack(f"<{count}h", pcm[:count * 2])]
else:
    sys.exit(f"unexpected sample format {tag}/{bits}")
left = samples[0::channels]
block = rate // 20
tone = 0
for i in range(0, len(left) - block + 1, block):
    b = left[i:i + block]
    rms = (sum(s * s for s in b) / block) ** 0.5
    crossings = sum(1 for u, v in zip(b, b[1:]) if (u < 0) != (v < 0))
    if rms > 0.01 and abs(crossings * 20 / 2 - 1000) <= 40:
        tone += 1
print(f"{tone / 20:.2f} s of the 1 kHz tone in {len(left) / rate:.2f} s of sound")
sys.exit(0 if tone >= 60 else 1)
PY

# --- 2. two files: the short first one ends and the list advances
fresh_home
trace="$work/pair.trace"
clip="$fixtures/clip.mp4" subs="$fixtures/subs.mkv"
VORELPLAYER_TRACE="$trace" timeout 60 "$prog" --quit-after 8 "$clip" "$subs"
rc=$?
((rc == 0)) || fail "the program ended with $rc on two files"
has "playlist: count 2, current 0: $clip"
has "playlist: count 2, current 1: $subs"
# The second file opens through the stream source after the list advanced to it.
sed -n "/playlist: count 2, current 1: ${subs//\//\\/}/,\$p" "$trace" | grep -qF "page: media opened (OpenMode 0)" ||
  fail "subs.mkv was not opened after the list advanced"
echo "ok"
