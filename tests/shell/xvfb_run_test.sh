#!/usr/bin/env bash
# xvfb_run.sh, as the end-to-end checks use it: twelve starts at once each get a
# display of their own that lets them in, the command's status comes back, and a
# timeout ends the command and its server.
set -u
run="$(cd "$(dirname "$0")" && pwd)/xvfb_run.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
command -v Xvfb > /dev/null || { echo "SKIP: no Xvfb"; exit 77; }

# Each start: its display, and a client with the start's cookie is let in (Xlib's own
# XOpenDisplay, as the program's window makes its connection).
connect='import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
sys.exit(7 if x.XOpenDisplay(None) else 1)'
pids=()
for i in $(seq 1 12); do
  "$run" -s "-screen 0 320x240x24" sh -c 'echo "$DISPLAY" > "$0"; exec python3 -c "$1"' "$work/d$i" "$connect" &
  pids+=($!)
done
for i in "${!pids[@]}"; do
  wait "${pids[$i]}"
  rc=$?
  ((rc == 7)) || fail "start $((i + 1)) ended with $rc, not the command's 7 ($(cat "$work/d$((i + 1))" 2> /dev/null))"
done
n=$(cat "$work"/d* | sort -u | wc -l)
((n == 12)) || fail "twelve starts took $n displays: $(cat "$work"/d* | tr '\n' ' ')"

# A timeout: the command and the server end with the wrapper.
timeout 3 "$run" sh -c 'echo "$DISPLAY" > "$0"; exec sleep 60' "$work/late"
rc=$?
((rc == 124)) || fail "the timed-out start ended with $rc"
sleep 0.5
d=$(cat "$work/late")
[[ -e "/tmp/.X${d#:}-lock" ]] && fail "the server of $d outlived the timeout"
pgrep -f "sleep 60" > /dev/null && fail "the command outlived the timeout"
"$run" --bogus true 2> /dev/null
(($? == 2)) || fail "an unknown option does not exit with 2"
echo "ok: 12 displays of their own, the status passed on, a timeout ends both"
