#!/usr/bin/env bash
# The largest subtitle event the player keeps (hostile_long.ass: 160,000 characters cut to 1,024, drawn with
# an outline and a shadow) shown beside a normal line, as a user meets it: vorelplayer plays grey30.mp4
# with the script beside it in a private X server, shot every 0.25 s for 6 s from the moment the scene is
# built (the event is drawn in its first frames).
#   player_subtitle_ui.sh PROGRAM FIXTURES PROBE
# Passes when the program ends by itself, the event was drawn (the stage's trace line "stage: the subtitle
# at ... took N ms to draw", the thread in its head) on a thread other than the window's (the one that
# writes the shots), every shot step was answered, and the last shot a second or more after the drawing
# shows both lines: the long text (in the art font's colours) down to the bottom, "NORMAL" in yellow at the top.
set -u
prog=$1 fixtures=$2 probe=$3
source "$(dirname "$0")/../shell/e2e_lib.sh"
scratch PLAYER_SUBTITLES_KEEP
mkdir -p "$work/film"
cp "$fixtures/grey30.mp4" "$work/film/movie.mp4"
cp "$fixtures/hostile_long.ass" "$work/film/movie.ass"
fresh_home '{"gestureHintShowed":1,"HideInst":1,"sbtShowAFPnl":0}'
trace="$work/run.trace"
steps="0 wait engine: scene built"
for i in $(seq 1 25); do steps+="; $(awk -v i="$i" 'BEGIN { printf "%.1f", i * 0.25 }') shot $work/shot$i.png"; done
VORELPLAYER_TRACE="$trace" timeout 150 "$xvfb_run" -s "-screen 0 1280x800x24" "$prog" --quit-after 90 --audio-out null \
  --input "$steps; 6.5 close" "$work/film/movie.mp4" > "$work/run.out" 2>&1
rc=$?
((rc == 0)) || { cat "$work/run.out"; fail "the program ended with $rc"; }
has "text cut to 1024 characters"
has "shot 1280 x 720 written to $work/shot25.png"
python3 - "$trace" <<'PY' || fail "the subtitle was drawn on the window's thread"
import re, sys
lines = [re.match(r"\$\s*(\d+)\[\s*(\d+)\] (.*)", l) for l in open(sys.argv[1], encoding="utf-8", errors="replace")]
lines = [(int(m[1]), int(m[2]), m[3].rstrip()) for m in lines if m]
ui = {tid for _, tid, text in lines if text.startswith("window: shot ")}
draws = [(tick, tid, int(m[1]), text) for tick, tid, text in lines
         if (m := re.match(r"stage: the subtitle at [0-9.]+ s took (\d+) ms to draw", text))]
if len(ui) != 1 or not draws:
    sys.exit(f"window threads {ui}, {len(draws)} drawing lines")
(window,) = ui
longest = max(draws, key=lambda d: d[2])
print(f"longest drawing: {longest[3]} (thread {longest[1]}; the window's thread is {window})")
if any(tid == window for _, tid, _, _ in draws):
    sys.exit("a subtitle was drawn on the window's thread")
# What the window's thread traced meanwhile (its own work, composing and shooting the window, is slow on a
# loaded machine: told, not required).
for end, _, ms, _ in draws:
    inside = [text for tick, tid, text in lines if tid == window and end - ms <= tick <= end]
    print(f"  the window's thread traced {len(inside)} lines while a {ms} ms drawing ran")
PY
# The last shot, when the scene had shown its frames for a second after the drawing.
last=$(python3 - "$trace" <<'PY'
import re, sys
lines = [re.match(r"\$\s*(\d+)\[\s*\d+\] (.*)", l) for l in open(sys.argv[1], encoding="utf-8", errors="replace")]
lines = [(int(m[1]), m[2].rstrip()) for m in lines if m]
drawn = max((t for t, text in lines if text.startswith("stage: the subtitle at ")), default=None)
shots = [text.split(" written to ")[1] for t, text in lines if text.startswith("window: shot ") and drawn and t > drawn + 1000]
print(shots[-1] if shots else "")
PY
)
[[ -n "$last" ]] || fail "no shot came a second after the subtitle was drawn"
python3 - "$probe" "$last" <<'PY' || fail "the long line and the normal line are not both drawn"
import sys
exec(open(sys.argv[1]).read().split("\ndef main")[0])  # read_png
w, h, ch, rows = read_png(sys.argv[2])
px = lambda x, y: rows[y][x * ch:x * ch + 3]
# "NORMAL" in the script's yellow; the long line in the art font's orange to yellow, over the grey picture.
yellow = sum(1 for y in range(0, h // 4) for x in range(w) if min(px(x, y)[:2]) > 230 and px(x, y)[2] < 60)
long = sum(1 for y in range(h // 2, h) for x in range(w) if px(x, y)[0] > 200 and px(x, y)[2] < 100)
print(f"{sys.argv[2]}: {yellow} yellow pixels of the normal line at the top, {long} of the long one below")
sys.exit(yellow < 400 or long < 2000)
PY
echo "PASS"
