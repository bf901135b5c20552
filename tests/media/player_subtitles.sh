#!/usr/bin/env bash
# A hostile subtitle event beside a normal one, as a user meets it: vorelplayer
# plays grey30.mp4 (30 s grey) with the script beside it, in a private X server,
# and the window is shot 2 and 3 s after the scene drew its first frame.
#   player_subtitles.sh SCRIPT SAYS PROGRAM FIXTURES PROBE
# SCRIPT is a fixture (hostile_*.ass: the hostile event first, then "NORMAL" in
# yellow at the top; hostile_*.srt: the hostile cue first, then "NORMAL LINE" in yellow at the top).
# Passes when the program ends by itself, both shots came while playing, the
# trace holds SAYS (what the program tells of the hostile event), and the
# normal line is drawn at the top of the shot.
set -u
script=$1 says=$2 prog=$3 fixtures=$4 probe=$5
source "$(dirname "$0")/../shell/e2e_lib.sh"
scratch PLAYER_SUBTITLES_KEEP
ext=${script##*.}
mkdir -p "$work/film"
cp "$fixtures/grey30.mp4" "$work/film/movie.mp4"
cp "$fixtures/$script" "$work/film/movie.$ext"
# A SubRip cue takes the colour of its text only outside the art font.
store='{"gestureHintShowed":1,"HideInst":1,"sbtShowAFPnl":0}'
[[ $ext == srt ]] && store='{"gestureHintShowed":1,"HideInst":1,"sbtShowAFPnl":0,"sbtDefFont":1}'
fresh_home "$store"
trace="$work/run.trace"
VORELPLAYER_TRACE="$trace" timeout 60 "$xvfb_run" -s "-screen 0 1280x800x24" "$prog" --quit-after 25 --audio-out null \
  --input "0 wait first frame cleared; 2 shot $work/first.png; 3 shot $work/second.png; 3.2 close" "$work/film/movie.mp4" \
  > "$work/run.out" 2>&1
rc=$?
((rc == 0)) || { cat "$work/run.out"; fail "the program ended with $rc"; }
has "shot 1280 x 720 written to $work/first.png"
has "shot 1280 x 720 written to $work/second.png"
has "$says"
python3 - "$probe" "$work/second.png" <<'PY' || fail "the normal line is not drawn"
import sys
exec(open(sys.argv[1]).read().split("\ndef main")[0])  # read_png
w, h, ch, rows = read_png(sys.argv[2])
px = lambda x, y: rows[y][x * ch:x * ch + 3]
# The normal line, in yellow at the top (the hostile one is white, at the bottom).
n = sum(1 for y in range(0, h // 4) for x in range(w) if px(x, y)[0] > 180 and px(x, y)[1] > 180 and px(x, y)[2] < 100)
print(f"{sys.argv[2]}: {n} yellow pixels of the normal line at the top")
sys.exit(n < 400)
PY
echo "PASS"
