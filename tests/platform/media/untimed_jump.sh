#!/usr/bin/env bash
# play-headless --untimed on a WAV sink with jumpback.ts, 4 s of MPEG-TS whose
# timestamps jump back 1000 s after 2 s (FFmpeg unwraps that to a jump of about
# 26 hours ahead): the run ends by itself with exit 0, the trace says that no
# silence was written for the jump, and the WAV holds the sound's 4 s, not hours
# of silence.
#   untimed_jump.sh PLAY_HEADLESS FIXTURES
set -u
tool=$1 fixtures=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export VORELPLAYER_HOME="$work/home" SDL_AUDIODRIVER=dummy
mkdir -p "$VORELPLAYER_HOME"
# A file size limit of 64 MiB: a run that wrote the jump as silence stops at it.
(
  ulimit -f 65536
  trap '' XFSZ
  VORELPLAYER_TRACE="$work/run.trace" timeout 120 "$tool" "$fixtures/jumpback.ts" --untimed --sink "wav:$work/out.wav" \
    > "$work/run.out" 2> "$work/run.err"
)
rc=$?
fail() {
  echo "FAIL: $*"
  cat "$work/run.out" "$work/run.err"
  tail -30 "$work/run.trace"
  exit 1
}
((rc == 0)) || fail "play-headless ended with $rc"
grep -F "no silence is written for the jump" "$work/run.trace" || fail "the trace does not tell of the jump"
python3 - "$work/out.wav" <<'PY' || fail "the WAV is not the sound's length"
import struct, sys
data = open(sys.argv[1], "rb").read()
channels, rate = struct.unpack("<HI", data[22:28])
bits = struct.unpack("<H", data[34:36])[0]
seconds = (len(data) - 44) / (rate * channels * bits // 8)
print(f"{sys.argv[1]}: {len(data)} bytes, {seconds:.2f} s of sound ({channels} channel(s), {rate} Hz)")
sys.exit(not 3.5 <= seconds <= 4.5)
PY
echo "PASS"
