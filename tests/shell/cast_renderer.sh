#!/usr/bin/env bash
# Casting to a real renderer, as a user does it: gmediarender (started and stopped here,
# inside the network namespace netns-run made, its sound into GStreamer's fakesink at
# the pace of the clock) and
# vorelplayer in a private X server, driven with --input. A song plays; the secondary
# bar's cast button, the renderer in its menu; then Space (pause), Right twice (seek on
# by two keyboard steps) and the window's close. A watcher asks the renderer its state
# and position the whole time, as any control point would: PLAYING, PAUSED_PLAYBACK at
# the new position, STOPPED after the close; and the program's shown position followed
# the renderer's, and so did the play button's glyph (shots while it played and while paused).
# usage: cast_renderer.sh PROGRAM FIXTURES PNG_PROBE
set -u
prog=$1 fixtures=$2 probe=$3
source "$(dirname "$0")/e2e_lib.sh"
upnp_if=${VORELPLAYER_UPNP_IF:-none}
scratch CAST_RENDERER_KEEP
command -v gmediarender >/dev/null || fail "gmediarender is not installed (scripts/setup --tests)"
[[ "$upnp_if" != none && "$upnp_if" != lo ]] || fail "not inside a network namespace of netns-run"
fresh_home '{"gestureHintShowed":1,"HideInst":1,"flagHinted":136}'
mkdir -p "$VORELPLAYER_HOME/roaming"
printf '{"rc":10}' > "$VORELPLAYER_HOME/roaming/rmglobal.jss"
cp "$fixtures/bursts.flac" "$work/Bursts Ünïcode.flac"

address=$(ip -4 -o addr show "$upnp_if" | awk '{print $4}' | cut -d/ -f1)
gmediarender -f "Shelf Renderer" -I "$upnp_if" -p 49494 --gstout-audiopipe="fakesink sync=true" --gstout-videopipe="fakesink sync=true" \
  --logfile="$work/renderer.log" > "$work/renderer.out" 2>&1 &
renderer=$!
python3 "$(dirname "$0")/renderer_watch.py" "$address:49494" "$work/states" "$work/stop" &
watcher=$!
trap 'touch "$work/stop"; wait $watcher 2>/dev/null; kill $renderer 2>/dev/null; wait $renderer 2>/dev/null;
      [[ -n "$keep_dir" ]] && cp "$work"/*.png "$work"/*.trace "$work/states" "$work/renderer.log" "$keep_dir"/ 2>/dev/null;
      rm -rf "$work"' EXIT
for _ in $(seq 1 100); do grep -q "^STOPPED\|^NO_MEDIA_PRESENT" "$work/states" 2>/dev/null && break; sleep 0.1; done
grep -q "^STOPPED\|^NO_MEDIA_PRESENT" "$work/states" || fail "gmediarender does not answer at $address:49494"

# The song opens; the secondary bar's button (437,507), the cast button on it (137,507),
# the renderer's row in the cast menu; the renderer plays it; Space pauses it there, Right
# twice seeks on, and the window closes.
trace="$work/cast.trace"
VORELPLAYER_UPNP_IF=$upnp_if VORELPLAYER_TRACE="$trace" timeout 120 "$xvfb_run" -s "-screen 0 1280x800x24" "$prog" \
  --quit-after 90 --audio-out null --input "${CAST_STEPS:-0 wait media opened; 1 click 437,507; 2 click 137,507;
    2 wait devices listed; 3 shot $work/menu.png; 3.5 click 137,458; 3.5 wait cast: Play done; 11.5 shot $work/playing.png;
    12 key Space; 12 wait cast: Pause done; 13 key Right; 13 wait cast: Seek done; 13.5 key Right; 13.5 wait cast: Seek done;
    16 shot $work/paused.png; 16.5 close}" \
  "$work/Bursts Ünïcode.flac" > "$work/cast.out" 2>&1
rc=$?
((rc == 0)) || { cat "$work/cast.out"; fail "the program ended with $rc"; }
has "cast: Bursts Ünïcode to Shelf Renderer"
# The seek bar (x 20..940 for 0..30 s at y 408) shows the renderer's position: some 8 s in after
# 8 s of the renderer playing (filled past x 130, 3.6 s), while the program's own player stayed
# paused near 2 s; after the seek, paused some 20 s further (filled past x 600, 19 s).
pixels "$work/playing.png" <<'PIX' || fail "the shown position did not follow the renderer while it played"
130 408 58 142 230
400 408 39 39 39
PIX
pixels "$work/paused.png" <<'PIX' || fail "the shown position is not the renderer's after the seek"
600 408 58 142 230
935 408 39 39 39
PIX
# The play button (112..162, 425..473) shows what the renderer does, not the local player: the pause
# glyph's two bars (a bar at x 131, the gap at 137) while it plays, the play triangle (dark at 131, lit
# at 137) once it is paused.
pixels "$work/playing.png" <<'PIX' || fail "the play button does not show the pause glyph while the renderer plays"
131 449 255 255 255
137 449 0 0 0
PIX
pixels "$work/paused.png" <<'PIX' || fail "the play button does not show the play glyph while the renderer is paused"
131 449 0 0 0
137 449 255 255 255
PIX
# The trace says so too: pause while it played, play once Space had paused it.
has "cast: the renderer is playing; the play button shows pause"
tr -d '\r' < "$trace" | awk '/page: Space pauses playback/ { space = 1 }
  space && /cast: the renderer is paused; the play button shows play$/ { found = 1 } END { exit !found }' ||
  fail "the play button did not show play once the renderer was paused"
sleep 1
touch "$work/stop"
wait $watcher
echo "--- the renderer's states"; cat "$work/states"
python3 - "$work/states" <<'PY' || fail "the renderer did not follow"
import sys
rows = [l.split() for l in open(sys.argv[1]) if l.strip()]
def secs(t):
    try:
        h, m, s = t.split(":")
        return int(h) * 3600 + int(m) * 60 + float(s)
    except ValueError:
        return -1
states = [r[0] for r in rows]
assert "PLAYING" in states, "never PLAYING"
p = states.index("PLAYING")
paused = [i for i, s in enumerate(states) if s == "PAUSED_PLAYBACK" and i > p]
assert paused, "never PAUSED_PLAYBACK after PLAYING"
before = max(secs(r[1]) for r in rows[p:paused[0] + 1])
after = max(secs(r[1]) for r in rows[paused[0]:] if r[0] == "PAUSED_PLAYBACK")
assert after >= before + 5, f"paused at {before} s, still at {after} s after the seek"
assert states[-1] == "STOPPED", f"the last state is {states[-1]}, not STOPPED"
print(f"played, paused at {before:.0f} s, sought on to {after:.0f} s, stopped")
PY
echo "ok"
