#!/usr/bin/env bash
# The program on a private session bus: playing a tagged 20 s FLAC it owns
# org.mpris.MediaPlayer2.vorelplayer; a gdbus client reads PlaybackStatus
# ("Playing"), Metadata (both tags) and CanSeek (false), sends Pause (the
# status becomes "Paused" and the trace shows the call arrived), PlayPause
# (back to "Playing"), Pause again and Next; then the program is asked to end
# (SIGTERM, as a session ends it) and closes its window with exit 0, leaving a
# snapshot of the paused window. Every step waits for what it checks, not for a
# fixed time, so that a busy machine only makes it slower.
# With PLAY_HEADLESS, then the tool the same way ("play-headless tone.flac --mpris
# --sink null"): it prints the name and "button: NAME" for every press.
# usage: mpris_e2e.sh PROGRAM [PLAY_HEADLESS]
# An X server of its own for each start (parallel checks never share one).
xvfb_run="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/../../shell/xvfb_run.sh"
set -u
prog=$1
headless=${2:-}
for tool in dbus-run-session gdbus ffmpeg; do
  command -v "$tool" >/dev/null || { echo "SKIP: no $tool"; exit 77; }
done
# This script runs itself again inside a private session bus.
if [[ "${MPRIS_E2E_INNER:-}" != 1 ]]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  ffmpeg -v error -y -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=20" -ac 2 -c:a flac \
    -metadata TITLE="Tone Title" -metadata ARTIST="Tone Artist" "$work/tone.flac" ||
    { echo "FAIL: ffmpeg could not write $work/tone.flac"; exit 1; }
  MPRIS_E2E_INNER=1 MPRIS_E2E_WORK="$work" dbus-run-session -- bash "$0" "$prog" "$headless" 2> >(grep -v "fd limit" >&2)
  exit $?
fi

work=$MPRIS_E2E_WORK
trace="$work/trace.txt"
mkdir -p "$work/home/local" "$work/run"
chmod 700 "$work/run"
printf '{"gestureHintShowed":1,"HideInst":1}' > "$work/home/local/lcglobal.jss"
export VORELPLAYER_HOME="$work/home" XDG_RUNTIME_DIR="$work/run" SDL_AUDIODRIVER=dummy VORELPLAYER_UPNP_IF=none
unset VORELPLAYER_MPRIS
if command -v Xvfb >/dev/null; then
  export SDL_VIDEODRIVER=x11
  run=("$xvfb_run")
else
  export SDL_VIDEODRIVER=offscreen
  run=()
fi

fail() {
  echo "FAIL: $*"
  echo "--- trace"; cat "$trace" 2>/dev/null
  kill "$pid" 2>/dev/null
  exit 1
}
dest=(--session --dest org.mpris.MediaPlayer2.vorelplayer --object-path /org/mpris/MediaPlayer2)
prop() { gdbus call "${dest[@]}" --method org.freedesktop.DBus.Properties.Get org.mpris.MediaPlayer2.Player "$1"; }
press() { gdbus call "${dest[@]}" --method "org.mpris.MediaPlayer2.Player.$1" >/dev/null || fail "$1 was refused"; }
# Waits (up to 60 s, a bound for a stuck run) for the property $1 to read $2.
wait_prop() {
  local deadline=$((SECONDS + 60)) got
  until got=$(prop "$1" 2>&1) && [[ "$got" == "$2" ]]; do
    ((SECONDS < deadline)) || fail "$1 is $got, not $2"
    sleep 0.1
  done
}
wait_trace() {
  local deadline=$((SECONDS + 60))
  until grep -qF -- "$1" "$trace" 2>/dev/null; do
    ((SECONDS < deadline)) || fail "the trace has no '$1'"
    kill -0 "$pid" 2>/dev/null || fail "the program ended before '$1'"
    sleep 0.1
  done
}

# --quit-after is only a bound for a run the script could not end.
VORELPLAYER_TRACE="$trace" "${run[@]}" "$prog" --quit-after 80 --window-snapshot "$work/paused.png" "$work/tone.flac" &
pid=$!
# The program itself (under xvfb_run.sh it is a child of the wrapper), to end it by its id.
program_pid() {
  local want c
  want=$(readlink -f "$prog")
  [[ "$(readlink -f /proc/$pid/exe 2>/dev/null)" == "$want" ]] && { echo "$pid"; return; }
  for c in $(pgrep -P "$pid"); do
    [[ "$(readlink -f /proc/$c/exe 2>/dev/null)" == "$want" ]] && { echo "$c"; return; }
  done
}
wait_trace "mpris: org.mpris.MediaPlayer2.vorelplayer"
wait_trace "page: media opened"
wait_prop PlaybackStatus "(<'Playing'>,)"
meta=$(prop Metadata)
[[ "$meta" == *"'xesam:title': <'Tone Title'>"* && "$meta" == *"'xesam:artist': <['Tone Artist']>"* ]] ||
  fail "Metadata is $meta"
[[ "$(prop CanSeek)" == "(<false>,)" ]] || fail "CanSeek is $(prop CanSeek)"
[[ "$(prop CanPause)" == "(<true>,)" ]] || fail "CanPause is $(prop CanPause)"

press Pause
wait_trace "mpris: Pause from"
wait_prop PlaybackStatus "(<'Paused'>,)"
press PlayPause
wait_prop PlaybackStatus "(<'Playing'>,)"
press Pause
wait_prop PlaybackStatus "(<'Paused'>,)"
press Next
wait_trace "mpris: Next from"
# A read-only property stays as it is.
gdbus call "${dest[@]}" --method org.freedesktop.DBus.Properties.Set org.mpris.MediaPlayer2.Player \
  PlaybackStatus "<'Playing'>" >/dev/null 2>&1 && fail "PlaybackStatus could be written"

ppid_=$(program_pid)
[[ -n "$ppid_" ]] || fail "the program is not running at the end of the checks"
kill -TERM "$ppid_"
wait "$pid"
rc=$?
((rc == 0)) || fail "the program ended with $rc"
grep -qF "signal: suspending" "$trace" || fail "the program did not end through its suspension"
[[ -s "$work/paused.png" ]] || fail "no window snapshot"
if [[ -n "${MPRIS_E2E_KEEP:-}" ]]; then cp "$work/paused.png" "$MPRIS_E2E_KEEP"; fi
echo "ok: $(grep -c 'mpris: ' "$trace") mpris trace lines"

if [[ -n "$headless" ]]; then
  trace="$work/tool.txt"
  "$headless" "$work/tone.flac" --mpris --sink null > "$trace" 2>&1 &
  pid=$!
  wait_trace "mpris: org.mpris.MediaPlayer2.vorelplayer"
  wait_prop PlaybackStatus "(<'Playing'>,)"
  meta=$(prop Metadata)
  [[ "$meta" == *"'xesam:title': <'Tone Title'>"* && "$meta" == *"'xesam:artist': <['Tone Artist']>"* ]] ||
    fail "the tool's Metadata is $meta"
  [[ "$(prop CanSeek)" == "(<false>,)" ]] || fail "the tool's CanSeek is $(prop CanSeek)"
  press Pause
  wait_prop PlaybackStatus "(<'Paused'>,)"
  press PlayPause
  wait_prop PlaybackStatus "(<'Playing'>,)"
  press Next
  wait_trace "button: Next"
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  echo "ok: the tool pressed $(grep -c '^button: ' "$trace") buttons"
fi
