#!/usr/bin/env bash
# The untimed WAV sink writes the sound the decoder delivers and nothing else:
# each clip of the table, played untimed five times (beside whatever else the
# machine runs), gives a WAV whose length is the clip's sound within 0.02 s.
# usage: untimed_wav.sh PLAY_HEADLESS FIXTURES [RUNS]
set -u
tool=$1 fixtures=$2 runs=${3:-5}
command -v ffprobe >/dev/null || { echo "SKIP: no ffprobe"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export SDL_AUDIODRIVER=dummy EGL_PLATFORM=surfaceless VORELPLAYER_UPNP_IF=none VORELPLAYER_MPRIS=0
# Seconds of sound in a float WAV: its data chunk over the format's bytes a second.
wav_seconds() {
  python3 - "$1" <<'PY'
import struct, sys
b = open(sys.argv[1], "rb").read()
assert b[:4] == b"RIFF" and b[8:12] == b"WAVE", "not a WAV file"
pos, rate, block = 12, 0, 0
while pos + 8 <= len(b):
    tag, size = b[pos:pos + 4], struct.unpack("<I", b[pos + 4:pos + 8])[0]
    if tag == b"fmt ":
        _, ch, rate, _, block = struct.unpack("<HHIIH", b[pos + 8:pos + 22])
    elif tag == b"data":
        print("%.4f" % (min(size, len(b) - pos - 8) / block / rate))
        sys.exit(0)
    pos += 8 + size + (size & 1)
sys.exit("no data chunk")
PY
}
fail=0
# clip (the table's row): 1 s, 2 s and 10 s H.264/AAC, and sound only (FLAC).
for clip in clip1.mp4 clip.mp4 quad10.mp4 tone.flac; do
  f="$fixtures/$clip"
  [[ -s "$f" ]] || { echo "FAIL: no fixture $f"; fail=1; continue; }
  want=$(ffprobe -v error -select_streams a:0 -show_entries stream=duration -of csv=p=0 "$f")
  [[ -n "$want" && "$want" != N/A ]] || want=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$f")
  got_all=()
  for ((i = 1; i <= runs; i++)); do
    out="$work/$clip.$i.wav"
    if ! "$tool" "$f" --untimed --sink "wav:$out" > "$work/log.txt" 2>&1; then
      echo "FAIL: $clip run $i: play-headless ended with $?"; cat "$work/log.txt"; fail=1; continue
    fi
    got=$(wav_seconds "$out") || { echo "FAIL: $clip run $i: $out is not a float WAV"; fail=1; continue; }
    got_all+=("$got")
    python3 -c "import sys; sys.exit(0 if abs($got - $want) <= 0.02 else 1)" ||
      { echo "FAIL: $clip run $i: the WAV holds $got s, the clip's sound $want s"; fail=1; }
  done
  echo "$clip: sound $want s, WAVs ${got_all[*]} s"
done
exit $fail
