#!/usr/bin/env bash
# The road a new user takes, driven as the user would: vorelplayer in a private
# X server (xvfb_run.sh), its trace and its window snapshots.
#   player_road_playback.sh sync PROGRAM FIXTURES FILE  the 40 s clip of 10 s colour blocks (red, lime, blue, yellow):
#       closed after 12, 22 and 32 s, the last picture is the block of the position the player closed at
#       (not the one before), and the first picture is the clip's first frame with the clock at its time
#   player_road_playback.sh reopen PROGRAM FIXTURES     the audio effects, then the video effect switched on while
#       blocks.mp4 plays: each reopen comes back within 1 s of where it was, still playing, and the WAV
#       output of the run never goes back to an earlier second of the sound
#   player_road_playback.sh mpris PROGRAM FIXTURES      on a private bus: Metadata has the title, the length and a
#       track id, Position grows while playing, and a seek sends Seeked
#   player_road_playback.sh italics PROGRAM FIXTURES    italics.mkv's ASS lines: the Default style's line with \i1
#       leans and keeps its black outline in the art font, the upright one stands and has its red outline
# An X server of its own for each start (parallel checks never share one).
xvfb_run="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/xvfb_run.sh"
set -u
mode=$1 prog=$2 fixtures=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export SDL_AUDIODRIVER=dummy VORELPLAYER_UPNP_IF=none LIBGL_ALWAYS_SOFTWARE=1
unset SDL_VIDEODRIVER
probe="$(dirname "$0")/../../tools/page-sim/png_probe.py"
trace=/dev/null

fail() {
  echo "FAIL: $*"
  echo "--- trace"; grep -v "^\$ *[0-9]*\[ *[0-9]*\] subtitle:" "$trace" 2>/dev/null | tail -60
  exit 1
}
source "$(dirname "$0")/fresh_home.sh"
# play NAME SECONDS FILE [ARGS...]: one run of the program, trace in $work/NAME.trace.
play() {
  local name=$1 seconds=$2 file=$3
  shift 3
  trace="$work/$name.trace"
  VORELPLAYER_TRACE="$trace" timeout 120 "$xvfb_run" -s "-screen 0 1280x720x24" "$prog" --quit-after "$seconds" \
    --audio-out "wav:$work/$name.wav" --window-snapshot "$work/$name.png" "$@" "$file" > "$work/$name.out" 2>&1
  local rc=$?
  ((rc == 0)) || { cat "$work/$name.out"; fail "$name: the program ended with $rc"; }
}
# The number after a trace line's prefix: value "media: closed at" -> 11.630
value() { grep -F -- "$1" "$trace" | tail -1 | sed -E "s/.*$1 ([0-9.-]+).*/\\1/"; }

case "$mode" in
sync)
  file="$fixtures/$4"
  for seconds in 12 22 32; do
    fresh_home
    play "s$seconds" "$seconds" "$file"
    at=$(value "media: closed at")
    [[ -n "$at" ]] || fail "no closing position in the trace"
    read -r w h < <(python3 "$probe" "$work/s$seconds.png")
    px=$(python3 "$probe" "$work/s$seconds.png" pixel $((w / 10)) $((h * 3 / 10)))
    python3 - "$at" "$px" "$seconds" <<'PY' || fail "at $seconds s"
import sys
at, px, seconds = float(sys.argv[1]), tuple(int(v) for v in sys.argv[2].split()), int(sys.argv[3])
blocks = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0)]
names = ["red", "lime", "blue", "yellow"]
shown = [n for n, c in zip(names, blocks) if all(abs(a - b) < 60 for a, b in zip(px, c))]
if at < seconds - 6:
    sys.exit(f"the player closed at {at:.2f} s, far behind {seconds} s")
# Within a frame and a composed window of a block's change either block will do.
due = {names[min(3, int(t // 10))] for t in (at - 0.3, at, at + 0.1)}
print(f"closed at {at:.2f} s showing {shown} (due {sorted(due)})")
if not shown or shown[0] not in due:
    sys.exit(f"the picture is {px} ({shown}), not the block of {at:.2f} s")
PY
  done
  # The first picture is the clip's first frame, shown when the clock stands at its time.
  first=$(grep -F "media: first picture" "$trace" | head -1)
  python3 - "$first" <<'PY' || fail "the first picture: $first"
import re, sys
m = re.search(r"first picture ([0-9.]+) s, clock ([0-9.]+) s", sys.argv[1])
assert m, "no first picture in the trace"
picture, clock = float(m.group(1)), float(m.group(2))
assert picture < 0.05, f"the first picture shown is of {picture} s"
assert clock <= picture + 0.02, f"the clock was at {clock} s when the picture of {picture} s was shown"
PY
  ;;
reopen)
  fresh_home
  # The main bar: Open, the audio-effects switch, the video-effect switch, Settings.
  printf '{"PnlMain":[{"id":1},{"id":44},{"id":45},{"id":6}]}' > "$work/home/local/CbSettings.jss"
  # A tap on the lower half shows the bar; its second and third buttons switch the effects on. Each step
  # waits for the media to have opened, so a slow start does not shift the presses.
  play reopen 60 "$fixtures/blocks.mp4" --input "0 wait page: media opened; 4 click 480,400; 4.7 click 137,487;
    4.7 wait page: media opened; 7.2 click 480,400; 7.9 click 187,487; 7.9 wait page: media opened; 10.9 close"
  grep -qF "command: 44" "$trace" || fail "the audio-effects switch was not pressed"
  grep -qF "command: 45" "$trace" || fail "the video-effect switch was not pressed"
  python3 - "$trace" <<'PY' || fail "a reopen did not keep the position"
import re, sys
lines = open(sys.argv[1], encoding="utf-8", errors="replace").read().splitlines()
reopens = [(i, float(m.group(1)), m.group(2)) for i, l in enumerate(lines)
           if (m := re.search(r"page: reopen at ([0-9.]+) s \((\w+)\)", l))]
assert len(reopens) == 2, f"{len(reopens)} reopens in the trace"
for i, at, state in reopens:
    assert state == "playing", f"the reopen at {at} s was {state}"
    assert at > 2.5, f"the reopen came at {at} s"
    opened = [float(m.group(1)) for l in lines[i:] if (m := re.search(r"page: media opened \(OpenMode \d\) at ([0-9.]+) s", l))]
    assert opened, f"the reopen at {at} s never opened"
    print(f"reopen at {at:.2f} s opened at {opened[0]:.2f} s")
    assert abs(opened[0] - at) < 1.0, f"reopened at {at} s, came back at {opened[0]} s"
PY
  # The sound: 400 Hz + 40 Hz per whole second; every tenth of a second that sounds whole says its second.
  PYTHONPATH="$(dirname "$0")" python3 - "$work/reopen.wav" <<'PY' || fail "the WAV output goes back in the sound"
import sys
from wav_samples import read_first_channel
rate, samples = read_first_channel(sys.argv[1])
win, seconds = rate // 10, []
for i in range(0, len(samples) - win, win):
    w = samples[i:i + win]
    # Pieces of one 400 Hz period: a window with silence in it (before or after the sound, or the
    # short gap a late block leaves on a busy machine) has fewer crossings and says nothing.
    piece = rate // 400
    if min(max(abs(v) for v in w[k:k + piece]) for k in range(0, win - piece + 1, piece)) < 0.1:
        continue
    # Each half gives the second on its own; a window they disagree on holds a change of sound.
    halves = [w[:win // 2], w[win // 2:]]
    says = [(sum(1 for a, b in zip(h, h[1:]) if (a < 0) != (b < 0)) * 10 - 400) / 40 for h in halves]
    if abs(says[0] - says[1]) > 0.6:
        continue
    seconds.append(round(sum(says) / 2))
assert len(seconds) > 60, f"only {len(seconds)} tenths of sound"
top = -1
for k, s in enumerate(seconds):
    assert s >= top - 1, f"the sound goes back from second {top} to second {s} (tenth {k})"
    top = max(top, s)
print(f"{len(seconds)} tenths of sound, seconds {seconds[0]} to {top}")
assert top >= 8, f"the sound reached second {top} only"
PY
  ;;
mpris)
  fresh_home
  command -v dbus-daemon > /dev/null && command -v gdbus > /dev/null || { echo "SKIP: no dbus-daemon or gdbus"; exit 77; }
  addr=$(dbus-daemon --session --fork --print-address=1 --print-pid=3 3>"$work/bus.pid")
  [[ -n "$addr" ]] || fail "the private bus did not start"
  trap 'kill $(cat "$work/bus.pid") 2>/dev/null; rm -rf "$work"' EXIT
  export DBUS_SESSION_BUS_ADDRESS="$addr"
  unset VORELPLAYER_MPRIS
  name=org.mpris.MediaPlayer2.vorelplayer
  gdbus monitor --address "$addr" --dest "$name" > "$work/monitor.txt" 2>&1 &
  monitor=$!
  trace="$work/mpris.trace"
  VORELPLAYER_TRACE="$trace" timeout 120 "$xvfb_run" -s "-screen 0 1280x720x24" "$prog" --quit-after 14 \
    --audio-out "wav:$work/mpris.wav" --input "10 key Right" "$fixtures/blocks.mp4" > "$work/mpris.out" 2>&1 &
  player=$!
  get() {
    gdbus call --address "$addr" -d "$name" -o /org/mpris/MediaPlayer2 -m org.freedesktop.DBus.Properties.Get \
      org.mpris.MediaPlayer2.Player "$1" 2>/dev/null
  }
  # Wait for the media to play (the trace says so), then read the position twice, a second apart.
  for _ in $(seq 100); do grep -qF "page: media opened" "$trace" 2>/dev/null && break; sleep 0.1; done
  sleep 1
  p1=$(get Position) && sleep 1 && p2=$(get Position)
  meta=$(get Metadata)
  wait $player || fail "the program ended with $?"
  sleep 0.5
  kill $monitor 2>/dev/null
  echo "Position $p1 then $p2"
  echo "Metadata $meta"
  grep -qF "mpris: $name" "$trace" || fail "the player did not own $name"
  [[ "$meta" == *"'xesam:title': <'blocks'>"* ]] || fail "Metadata has no title: $meta"
  [[ "$meta" == *"'mpris:length': <int64 40000000>"* ]] || fail "Metadata has not the length 40 s: $meta"
  [[ "$meta" == *"'mpris:trackid': <objectpath '/org/vorelplayer/track/"* ]] || fail "Metadata has no track id: $meta"
  python3 - "$p1" "$p2" <<'PY' || fail "Position does not grow while playing"
import re, sys
a, b = (int(re.search(r"int64 (-?\d+)", v).group(1)) for v in sys.argv[1:3])
assert a > 0 and 500_000 < b - a < 2_500_000, f"{a} then {b} microseconds"
PY
  seeked=$(grep -F "Player.Seeked" "$work/monitor.txt" | head -1)
  echo "$seeked"
  python3 - "$seeked" <<'PY' || fail "no Seeked signal for the seek forward"
import re, sys
m = re.search(r"Seeked \(int64 (\d+),\)", sys.argv[1])
assert m and int(m.group(1)) > 12_000_000, sys.argv[1]
PY
  ;;
italics)
  # Without the art-font panel over the picture.
  fresh_home '{"gestureHintShowed":1,"HideInst":1,"sbtShowAFPnl":0}'
  play italics 4 "$fixtures/italics.mkv"
  python3 - "$probe" "$work/italics.png" <<'PY' || fail "the subtitle lines are not drawn as their script says"
import sys
exec(open(sys.argv[1]).read().split("\ndef main")[0])  # read_png
w, h, ch, rows = read_png(sys.argv[2])
px = lambda x, y: tuple(rows[y][x * ch:x * ch + 3])
grey = lambda p: all(abs(v - 128) < 40 for v in p)
def band(y0, y1):
    ys = [y for y in range(y0, y1) if any(not grey(px(x, y)) for x in range(w))]
    assert ys, f"no text between rows {y0} and {y1}"
    return ys[0], ys[-1]
def lean(y0, y1):
    # The line's first glyph (an I): its leftmost pixel near its top and near its bottom; an upright I keeps it.
    left = {y: next((x for x in range(w) if not grey(px(x, y))), w) for y in range(y0, y1 + 1)}
    x0 = min(left.values())
    ys = [y for y, x in left.items() if x <= x0 + 12]
    a, b = ys[len(ys) * 15 // 100], ys[len(ys) * 85 // 100]
    return left[a] - left[b]
top, bottom = band(0, h // 2), band(h // 2, h)
slant, upright = lean(*top), lean(*bottom)
print(f"top line rows {top} leans {slant} px, bottom line rows {bottom} leans {upright} px")
assert slant >= 3, "the \\i1 line is upright"
assert abs(upright) <= 1, "the upright line leans"
count = lambda y0, y1, f: sum(1 for y in range(y0, y1 + 1) for x in range(w) if f(px(x, y)))
dark = count(*top, lambda p: max(p) < 70)
red = count(*bottom, lambda p: p[0] > 150 and p[1] < 80 and p[2] < 80)
print(f"{dark} black outline pixels on top, {red} red ones below")
assert dark > 150, "the top line's black outline is not black"
assert red > 150, "the bottom line's red outline is not red"
PY
  ;;
*)
  echo "usage: player_road_playback.sh sync|reopen|mpris|italics PROGRAM FIXTURES [FILE]"
  exit 2
  ;;
esac
echo "PASS"
