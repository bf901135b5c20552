#!/usr/bin/env bash
# The page's views and windows as a user meets them, driven as the user would: vorelplayer in a private X
# server (xvfb-run), its trace and its window shots.
#   player_views.sh background PROGRAM FIXTURES PROBE  a magenta custom background and quad10.mp4: the picture
#       lies over the background (each quadrant's colour at its centre), and with the picture at its own
#       size the background shows around it only
#   player_views.sh stretch PROGRAM FIXTURES PROBE     band43.mp4 (4:3) in the 16:9 window, each stretch item
#       of the view-mode menu: the picture fitted, cut to fill, stretched and at its own size
#   player_views.sh playlist PROGRAM FIXTURES PROBE    three files, the playlist panel in its side-by-side
#       mode: the video's quadrants lie beside the panel, and fill the window again when it closes
#   player_views.sh rating PROGRAM FIXTURES PROBE      the rating prompt at the third start, answered with each
#       of its buttons: playback goes on, and a tap afterwards still pauses it
#   player_views.sh windows PROGRAM FIXTURES PROBE     a second start with "uiMultiWin" 1 opens its file in a
#       second window: its shot shows its picture and its command bar, and a pick from it plays
set -u
mode=$1 prog=$2 fixtures=$3 probe=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export SDL_AUDIODRIVER=dummy VORELPLAYER_UPNP_IF=none VORELPLAYER_MPRIS=0 LIBGL_ALWAYS_SOFTWARE=1
unset SDL_VIDEODRIVER
trace=/dev/null
source "$(dirname "$0")/e2e_lib.sh"

# play NAME SECONDS INPUT [ARGS...]: one run of the program in a 1280x800 screen, trace in $work/NAME.trace.
play() {
  local name=$1 seconds=$2 input=$3
  shift 3
  trace="$work/$name.trace"
  VORELPLAYER_TRACE="$trace" timeout 120 xvfb-run -a -s "-screen 0 1280x800x24" "$prog" --quit-after "$seconds" \
    --audio-out null ${input:+--input "$input"} "$@" > "$work/$name.out" 2>&1
  local rc=$?
  ((rc == 0)) || { cat "$work/$name.out"; fail "$name: the program ended with $rc"; }
}
# shot NAME: the shot's path, checked to be there and of the 960 x 540 window.
shot() {
  [[ -s "$work/$1.png" ]] || fail "no shot $1"
  read -r w h < <(python3 "$probe" "$work/$1.png")
  [[ "$w $h" == "960 540" ]] || fail "shot $1 is $w x $h, not the 960 x 540 window"
  echo "$work/$1.png"
}
# A magenta picture as the custom background (the options page leaves a chosen one as custombg.png).
magenta_background() {
  ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "color=c=magenta:s=64x36" -frames:v 1 \
    "$work/home/local/custombg.png" || fail "no background picture"
}
# The window keeps its 960 x 540 (no fitting to the video), so the picture may leave bars.
store='{"gestureHintShowed":1,"HideInst":1,"CustomBG":1,"uiNoFitSize":1}'
# steps T ITEM: at T seconds the view-mode menu (the VideoAdjust button at the top right) and its stretch
# item ITEM (0..3, top to bottom), each once the program says it is there, then a shot stITEM.png.
item_y=(72 99 126 153)
steps() {
  local t=$1 i=$2
  echo "$t click 885,25; $t wait view-mode menu opened; $t.5 click 845,${item_y[$i]}; $t.5 wait stretch $i;" \
    "$((t + 1)) shot $work/st$i.png"
}

case "$mode" in
background)
  fresh_home "$store"
  magenta_background
  play bg 30 "1 wait first picture; 2 shot $work/bg.png; $(steps 3 3); 5 close" "$fixtures/quad10.mp4"
  has "custom background 64 x 36 beneath the video"
  # The picture over the whole window: red, lime / blue, white at the quadrants' centres.
  pixels "$(shot bg)" <<'EOF' || fail "the picture does not lie over the background"
240 200 255 0 0
720 200 0 255 0
240 400 0 0 255
720 400 255 255 255
EOF
  # At its own size, (160, 90) to (800, 450): the quadrants, and the background left, right and above.
  pixels "$(shot st3)" <<'EOF' || fail "the background does not show around the picture only"
320 180 255 0 0
640 180 0 255 0
320 360 0 0 255
640 360 255 255 255
60 270 255 0 255
900 270 255 0 255
480 60 255 0 255
EOF
  ;;
stretch)
  fresh_home "$store"
  magenta_background
  # Each item in turn, the last one first (the menu opens with the first one chosen).
  play st 40 "1 wait first picture; $(steps 2 3); $(steps 4 1); $(steps 6 2); $(steps 8 0); 10 close" \
    "$fixtures/band43.mp4"
  # 320 x 240: a red band over the top quarter, lime below it on the left, blue on the right.
  # Fitted: 720 x 540 at x 120..840, the band down to y 135, the background left and right.
  pixels "$(shot st0)" <<'EOF' || fail "uniform"
300 80 255 0 0
300 300 0 255 0
660 300 0 0 255
60 300 255 0 255
900 300 255 0 255
EOF
  # Cut to fill: 960 x 720 from y -90, the band down to y 90, no background.
  pixels "$(shot st1)" <<'EOF' || fail "uniform to fill"
300 60 255 0 0
300 120 0 255 0
660 120 0 0 255
60 300 0 255 0
900 300 0 0 255
EOF
  # Stretched: 960 x 540, the band down to y 135.
  pixels "$(shot st2)" <<'EOF' || fail "fill"
300 120 255 0 0
300 200 0 255 0
660 200 0 0 255
60 300 0 255 0
900 300 0 0 255
EOF
  # Own size: 320 x 240 at (320, 150), the band down to y 210, the background around it.
  pixels "$(shot st3)" <<'EOF' || fail "none"
400 180 255 0 0
400 300 0 255 0
560 300 0 0 255
480 100 255 0 255
200 300 255 0 255
760 300 255 0 255
EOF
  ;;
*)
  echo "unknown case $mode" >&2
  exit 2
  ;;
esac
echo "PASS: $mode"
