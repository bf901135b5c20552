#!/usr/bin/env bash
# What a new user sees of the picture and the window, driven as the user would:
# vorelplayer in a private X server (xvfb_run.sh) with --input, its trace and its
# shots, beside ffmpeg's own conversion of the same frames.
# usage: player_road_screen.sh CASE PROGRAM FIXTURES PNG_PROBE [ARGS]
#   colour FILE MATRIX RANGE   colour bars (scripts/make-fixtures): each bar of the window's
#              snapshot (the shader) and of a frame of play-headless --frames-to (the CPU
#              converter) within 3 of ffmpeg's conversion of the frame with that matrix and
#              range (scale=in_color_matrix=...:in_range=...); MATRIX hdr: HDR10, the bars
#              below the tone curve's knee within 3 of zscale's conversion to BT.709 at 203
#              cd/m2 white (tonemap=clip), those above it within 10 of zscale with
#              tonemap=mobius (knee 0.38, peak 1000 cd/m2): the same curve's shape, not its
#              formula; the trace and the media information name the conversion
#   fullscreen nowm|wm         F11 and back with no window manager and under openbox: the
#              full-screen shot is the screen's size and the picture fills it, afterwards
#              the window and its shot have the size and the place of before, and a click
#              on the play button pauses
#   reopen plain|art           blocks_cues.mkv (a line at every moment): the audio effects
#              switched on at 6 s reopen the file; a line is drawn in shots 1, 3 and 5 s later
#              (the first in the line the reopen landed in), in the page's text and in the art font
#   quick video|music|scene    a right click: the quick panel's buttons in the shot (its
#              glyphs' light pixels in each cell), over a video, over music and over the
#              3D scene, and it stays after the click's release
#   keys                       the usage hints' close button clicked, then Space pauses (not
#              a second click of the button) and Right seeks
set -u
case_name=$1 prog=$2 fixtures=$3 probe=$4
shift 4
source "$(dirname "$0")/e2e_lib.sh"
# PLAYER_ROAD_KEEP=DIR keeps the shots and traces there.
scratch PLAYER_ROAD_KEEP
headless="$(dirname "$prog")/tools/play-headless/play-headless"  # built with the program (the tools of the build)

# The stores of a fresh home: no first-run hints, no rating prompt; $1 adds keys.
home() {
  fresh_home "{\"gestureHintShowed\":1,\"HideInst\":1,\"flagHinted\":136${1:-}}"
  mkdir -p "$VORELPLAYER_HOME/roaming"
  printf '{"rc":10}' > "$VORELPLAYER_HOME/roaming/rmglobal.jss"
}
# run NAME SECONDS INPUT [ARGS...]: one start on a ${screen:-1280x800} screen, trace in NAME.trace,
# the last frame in NAME.png; ${wm:-} names a window manager to start on the server first.
run() {
  local name=$1 seconds=$2 input=$3
  shift 3
  trace="$work/$name.trace"
  local cmd=("$prog" --quit-after "$seconds" --audio-out null --window-snapshot "$work/$name.png" --input "$input" "$@")
  if [[ -n "${wm:-}" ]]; then
    cmd=(bash "$(dirname "$0")/with_window_manager.sh" "$wm" "${cmd[@]}")
  fi
  VORELPLAYER_TRACE="$trace" timeout 150 "$xvfb_run" -s "-screen 0 ${screen:-1280x800}x24" "${cmd[@]}" \
    > "$work/$name.out" 2>&1
  local rc=$?
  sed -i 's/\r$//' "$trace" 2> /dev/null
  ((rc == 0)) || { cat "$work/$name.out"; fail "$name: the program ended with $rc"; }
}
shot() { [[ -s "$1" ]] || fail "no shot $1"; }
# after TEXT: the trace from the first line holding TEXT on.
after() { sed -n "/$1/,\$p" "$trace"; }
size() { python3 "$probe" "$1"; }
# The centre of each of N bars across the middle row of a W x H picture: "X Y" pairs.
bar_points() {
  local w=$1 h=$2 n=$3 i
  for ((i = 0; i < n; i++)); do echo "$(((2 * i + 1) * w / (2 * n))) $((h / 2))"; done
}
# ffmpeg's RGB of the first frame of FILE through the filter VF, at the bar centres: "R G B" lines.
ffmpeg_bars() {
  local file=$1 vf=$2 n=$3 w h
  read -r w h < <(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0:s=x "$file" | tr x ' ')
  ffmpeg -v error -nostdin -i "$file" -frames:v 1 -vf "$vf,format=rgb24" -f rawvideo - |
    python3 -c '
import sys
w, h, n = (int(v) for v in sys.argv[1:4])
raw = sys.stdin.buffer.read()
for i in range(n):
    x, y = (2 * i + 1) * w // (2 * n), h // 2
    print(*raw[(y * w + x) * 3:(y * w + x) * 3 + 3])' "$w" "$h" "$n"
}
# The same points of a PNG or a PPM.
picture_bars() {
  local pic=$1 n=$2 w h pts=()
  if [[ "$pic" == *.ppm ]]; then
    python3 - "$pic" "$n" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
magic, w, h, depth = data.split(maxsplit=4)[:4]
w, h, n = int(w), int(h), int(sys.argv[2])
pixels = data[len(data) - w * h * 3:]
for i in range(n):
    x, y = (2 * i + 1) * w // (2 * n), h // 2
    print(*pixels[(y * w + x) * 3:(y * w + x) * 3 + 3])
PY
    return
  fi
  read -r w h < <(size "$pic")
  while read -r x y; do pts+=("$x" "$y"); done < <(bar_points "$w" "$h" "$n")
  python3 "$probe" "$pic" pixel "${pts[@]}"
}
# compare WHAT GOT WANT TOLERANCE FIRST LAST: bars FIRST..LAST of GOT within TOLERANCE of WANT.
compare() {
  python3 - "$@" <<'PY' || fail "$1: the bars differ from ffmpeg's conversion"
import sys
what, got, want, tol, first, last = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6])
got = [tuple(int(v) for v in l.split()) for l in got.splitlines()]
want = [tuple(int(v) for v in l.split()) for l in want.splitlines()]
assert len(got) == len(want) == 8, f"{len(got)} bars against {len(want)}"
worst = 0
for i in range(first, last + 1):
    d = max(abs(a - b) for a, b in zip(got[i], want[i]))
    worst = max(worst, d)
    print(f"{what}: bar {i}: {got[i]} against ffmpeg's {want[i]} (off by {d})")
    assert d <= tol, f"bar {i} is {got[i]}, ffmpeg's is {want[i]}: off by {d}, more than {tol}"
print(f"{what}: bars {first}-{last} within {worst} (at most {tol})")
PY
}

case "$case_name" in
colour)
  file="$fixtures/$1" matrix=$2 range=$3
  home
  # The main bar: Open, the media information, Settings.
  printf '{"PnlMain":[{"id":1},{"id":29},{"id":6}]}' > "$VORELPLAYER_HOME/local/CbSettings.jss"
  read -r w h < <(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0:s=x "$file" | tr x ' ')
  # The bars' shot, then a tap on the lower half shows the bar and its button opens the information.
  run colour 12 "0 wait page: media opened; 1.5 shot $work/bars.png; 2 click $((w / 2)),$((h * 3 / 4));
    2 wait overlay: shown; 2.6 click 137,$((h - 33)); 2.6 wait media info: colour; 3.2 close" "$file"
  shot "$work/bars.png"
  # The window is the picture's size: the shot's bars are the picture's.
  [[ "$(size "$work/bars.png")" == "$w $h" ]] || fail "the window is $(size "$work/bars.png"), not the picture's $w x $h"
  window=$(picture_bars "$work/bars.png" 8)
  # The CPU converter: play-headless's first frame.
  "$headless" "$file" --sink null --untimed --frames-to "$work/frames" > "$work/headless.out" 2>&1 ||
    { cat "$work/headless.out"; fail "play-headless failed"; }
  [[ -s "$work/frames/frame00001.ppm" ]] || fail "play-headless wrote no frame"
  frame=$(picture_bars "$work/frames/frame00001.ppm" 8)
  if [[ "$matrix" == hdr ]]; then
    named="BT.2020 limited range, PQ 1000 cd/m2, BT.2020 gamut to BT.709, tone-mapped to SDR (BT.2390 EETF, white 203 cd/m2)"
    linear="zscale=t=linear:npl=203,format=gbrpf32le,zscale=p=bt709"
    clip=$(ffmpeg_bars "$file" "$linear,tonemap=tonemap=clip:desat=0,zscale=t=bt709:m=bt709:r=pc" 8)
    curve=$(ffmpeg_bars "$file" "$linear,tonemap=tonemap=mobius:param=0.38:desat=0:peak=4.926,zscale=t=bt709:m=bt709:r=pc" 8)
    for pic in window frame; do
      compare "$pic (below the knee)" "${!pic}" "$clip" 3 5 7
      compare "$pic (above the knee)" "${!pic}" "$curve" 10 0 4
    done
  else
    want=$(ffmpeg_bars "$file" "scale=in_color_matrix=$matrix:in_range=$range" 8)
    for pic in window frame; do compare "$pic" "${!pic}" "$want" 3 0 7; done
    case "$matrix:$range" in
      bt709:tv) named="BT.709 limited range" ;;
      bt709:pc) named="BT.709 full range" ;;
      bt601:tv) named="BT.601 limited range" ;;
    esac
  fi
  # What the window applied, and what the media information names.
  has "video: colour $named (shader)"
  has "media info: colour $named"
  ;;
fullscreen)
  home
  [[ $1 == wm ]] && wm=openbox
  # quad10.mp4 (640x360) under a name outside ASCII on a 1280x800 screen: the window is the picture's size.
  clip="$work/Vierteln – 四分.mp4"
  cp "$fixtures/quad10.mp4" "$clip"
  run fullscreen 12 "0 wait page: media opened; 1 shot $work/before.png; 1.5 key F11; 1.5 wait window: full screen on;
    3 shot $work/full.png; 3.5 key F11; 3.5 wait window: full screen off; 5 shot $work/after.png;
    5.5 click 480,240; 5.5 wait overlay: shown; 6.5 click 137,327; 6.5 wait command: 8; 7.5 close" "$clip"
  grep -qF "page: open $clip" "$trace" || fail "the page did not open $clip"
  for png in before full after; do shot "$work/$png.png"; done
  [[ "$(size "$work/before.png")" == "640 360" ]] || fail "before full screen the window is $(size "$work/before.png")"
  [[ "$(size "$work/full.png")" == "1280 800" ]] || fail "in full screen the shot is $(size "$work/full.png"), not the screen's 1280 800"
  [[ "$(size "$work/after.png")" == "640 360" ]] || fail "after full screen the window is $(size "$work/after.png")"
  # The picture fills the screen's width (16:9 on 16:10: black rows above and below): its four quadrants
  # reach the corners of the picture's area; the page's layout covers the whole screen.
  pixels "$work/full.png" <<'EOF' || fail "the full-screen shot does not show the picture over the screen"
20 60 255 0 0
1260 60 0 255 0
20 740 0 0 255
1260 740 255 255 255
EOF
  on=$(grep -F "window: full screen on (" "$trace" | head -1)
  off=$(grep -F "window: full screen off (" "$trace" | head -1)
  echo "$on"
  echo "$off"
  [[ "$on" == *": 1280x800 at 0,0; windowed 640x360 at "* ]] || fail "full screen did not cover the screen: $on"
  # Back to the size and the place of before.
  was=${on##*windowed }
  [[ "$off" == *": $was; windowed $was" ]] || fail "leaving full screen did not give back $was: $off"
  if [[ $1 == wm ]]; then [[ "$on" == *"by the window manager"* ]] || fail "openbox did not make the full screen"
  else [[ "$on" == *"by itself"* ]] || fail "without a window manager the window did not cover the screen itself"; fi
  # The play button of the controls pauses (its click hits it after the size changes).
  after "full screen off" | grep -qF "command: 8" || fail "the click on the play button did not reach it"
  ;;
reopen)
  if [[ $1 == plain ]]; then home ',"UseArtFont":0'; else home ',"UseArtFont":1,"sbtShowAFPnl":0'; fi
  # The main bar: Open, the audio-effects switch, the video-effect switch, Settings.
  printf '{"PnlMain":[{"id":1},{"id":44},{"id":45},{"id":6}]}' > "$VORELPLAYER_HOME/local/CbSettings.jss"
  screen=1280x720 run reopen 40 "0 wait page: media opened; 5.5 click 480,400; 5.5 wait overlay: shown; 6 click 137,487;
    6 wait page: reopen at; 6 wait page: media opened; 6.9 shot $work/later1.png; 8.9 shot $work/later3.png;
    10.9 shot $work/later5.png; 11.5 close" \
    "$fixtures/blocks_cues.mkv"
  has "command: 44"
  has "media: effect QuendaVEAEQ.AeqEffect attached"
  at=$(sed -nE 's/.*page: reopen at ([0-9.]+) s.*/\1/p' "$trace" | head -1)
  echo "reopened at $at s"
  # A line every 2 s without a gap: the one the reopen lands in (about a second later), and the next two
  # (3 and 5 s later, in the middle of their lines, past the art font's fade-in).
  for png in later1 later3 later5; do
    shot "$work/$png.png"
    # The line stands in the lower part of the picture, light on the red block.
    lit=$(python3 "$probe" "$work/$png.png" bright 200 400 760 540 | tail -1)
    echo "$png: $lit light pixels where the line stands"
    ((lit > 300)) || fail "no subtitle line in $png.png after the reopen at $at s"
  done
  ;;
quick)
  home
  case $1 in
    video) file="$fixtures/quad10.mp4" extra=() ;;
    music) file="$fixtures/bursts.flac" extra=() ;;
    scene) file="$fixtures/quad10.mp4" extra=(--scene) ;;
  esac
  run quick 8 "0 wait page: media opened; 1.5 click right+320,180; 1.5 wait quick panel shown; 3 shot $work/quick.png; 3.5 close" \
    "${extra[@]}" "$file"
  shot "$work/quick.png"
  read -r w h < <(size "$work/quick.png")
  # The panel stands at the click; its eight glyphs (the centre one is blank) are dark on
  # its grey glass: each outer cell has dark glyph pixels beside lighter ones.
  python3 - "$probe" "$work/quick.png" <<'PY' || fail "the quick panel's buttons are not drawn"
import sys
exec(open(sys.argv[1]).read().split("\ndef main")[0])  # read_png
w, h, ch, rows = read_png(sys.argv[2])
px = lambda x, y: tuple(rows[y][x * ch:x * ch + 3])
cx, cy = 320, 180
cells = 0
for row in range(3):
    for col in range(3):
        if (row, col) == (1, 1):
            continue
        # The panel's 200 px grid starts 125 px up and left of the click; cells of a third, 3 px margins.
        x0, y0 = cx - 125 + col * 200 // 3 + 8, cy - 125 + row * 200 // 3 + 8
        box = [px(x, y) for y in range(max(0, y0), min(h, y0 + 50)) for x in range(x0, x0 + 50)]
        if not box:
            continue
        # A button: a glyph of dark pixels on its grey glass (lighter than the glyph at the
        # middle of its values), unlike the flat picture or the dark scene behind.
        sums = sorted(sum(p) for p in box)
        dark = sum(1 for v in sums if v < 150)
        if dark > 20 and sums[len(sums) // 2] >= 150:
            cells += 1
print(f"{cells} buttons drawn")
assert cells == 8, f"only {cells} of the panel's eight buttons with glyphs are drawn"
PY
  ;;
keys)
  home
  fresh_home "{\"gestureHintShowed\":1,\"HideInst\":0,\"flagHinted\":136}"
  mkdir -p "$VORELPLAYER_HOME/roaming"
  printf '{"rc":10}' > "$VORELPLAYER_HOME/roaming/rmglobal.jss"
  run keys 10 "0 wait page: media opened; 1.5 click 606,97; 1.5 wait hints hidden; 2.5 key space;
    2.5 wait Space pauses; 3.5 key space; 3.5 wait Space resumes; 4.5 key Right; 4.5 wait key seeks; 6 close" "$fixtures/quad10.mp4"
  has "page: hints shown"
  [[ $(grep -cF "page: hints hidden" "$trace") == 1 ]] || fail "Space clicked the hints' close button again"
  has "page: Space pauses playback"
  has "page: Space resumes playback"
  has "page: Right key seeks +10 s"
  ;;
*)
  echo "unknown case $case_name"
  exit 2
  ;;
esac
echo ok
