#!/usr/bin/env bash
# The program in a real window: --scene starts the scene host and its engine
# clears the panel; a second start with a file hands its activation over and
# ends at once; the first ends by itself, saving the stores, with exit 0.
# usage: smoke_scene.sh PROGRAM
# An X server of its own for each start (parallel checks never share one).
xvfb_run="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/xvfb_run.sh"
set -u
prog=$1
work=$(mktemp -d)
trap 'kill "$first" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/run"
chmod 700 "$work/run"
export VORELPLAYER_HOME="$work/home" XDG_RUNTIME_DIR="$work/run" SDL_AUDIODRIVER=dummy
trace1="$work/first.trace" trace2="$work/second.trace"
file="$work/home/clip.mp4"
printf 'x' > "$file"

fail() {
  echo "FAIL: $*"
  echo "--- first trace"; cat "$trace1" 2>/dev/null
  echo "--- second trace"; cat "$trace2" 2>/dev/null
  exit 1
}
# Waits up to $2 seconds for the pattern $1 in the first instance's trace.
wait_for() {
  local deadline=$((SECONDS + $2))
  until grep -q -- "$1" "$trace1" 2>/dev/null; do
    ((SECONDS < deadline)) || return 1
    kill -0 "$first" 2>/dev/null || return 1
    sleep 0.1
  done
}

# A real X server when there is one to start, else SDL's offscreen windows
# (both give the window a GL context; the dummy driver would not).
if command -v Xvfb >/dev/null; then
  export SDL_VIDEODRIVER=x11
  run=("$xvfb_run")
else
  export SDL_VIDEODRIVER=offscreen
  run=()
fi

# Long enough for the hand-over below even on a busy machine.
VORELPLAYER_TRACE="$trace1" "${run[@]}" "$prog" --scene --quit-after 6 &
first=$!
wait_for "engine: first frame cleared" 20 || fail "the scene engine drew no frame"

# A second start hands the file to the running instance and ends quickly.
start=$SECONDS
VORELPLAYER_TRACE="$trace2" timeout 10 "$prog" "$file"
rc=$?
((rc == 0)) || fail "the second instance ended with $rc"
((SECONDS - start <= 5)) || fail "the second instance took $((SECONDS - start)) s"
grep -q "handed the activation to the running instance" "$trace2" || fail "no hand-over in the second instance"
wait_for "page: open $file" 10 || fail "the activation did not reach the first instance"

wait "$first"
rc=$?
((rc == 0)) || fail "the first instance ended with $rc"
grep -q "page: state saved" "$trace1" || fail "the state was not saved"
frames=$(sed -n 's/.*scene: \([0-9]*\) frames presented.*/\1/p' "$trace1")
[[ -n "$frames" && "$frames" -gt 0 ]] || fail "no frames presented"
shown=$(sed -n 's/.*window: \([0-9]*\) panel frames shown.*/\1/p' "$trace1")
[[ -n "$shown" && "$shown" -gt 0 ]] || fail "the panel never reached the window"
[[ -s "$VORELPLAYER_HOME/local/lcglobal.jss" ]] || fail "no settings file in the local folder"
[[ -s "$VORELPLAYER_HOME/roaming/rmglobal.jss" ]] || fail "no roaming settings file"
echo "ok: $frames frames presented, $shown panel frames shown"
