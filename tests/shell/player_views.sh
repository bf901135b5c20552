#!/usr/bin/env bash
# The page's views and windows as a user meets them, driven as the user would: vorelplayer in a private X
# server (xvfb_run.sh), its trace and its window shots.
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
  VORELPLAYER_TRACE="$trace" timeout 120 "$xvfb_run" -s "-screen 0 1280x800x24" "$prog" --quit-after "$seconds" \
    --audio-out null ${input:+--input "$input"} "$@" > "$work/$name.out" 2>&1
  local rc=$?
  ((rc == 0)) || { cat "$work/$name.out"; fail "$name: the program ended with $rc"; }
}
# shot NAME: the shot NAME.png is there and of the 960 x 540 window; its pixels as pixels() checks them.
shot() {
  [[ -s "$work/$1.png" ]] || fail "no shot $1"
  read -r w h < <(python3 "$probe" "$work/$1.png")
  [[ "$w $h" == "960 540" ]] || fail "shot $1 is $w x $h, not the 960 x 540 window"
  pixels "$work/$1.png"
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
  shot bg <<'EOF' || fail "the picture does not lie over the background"
240 200 255 0 0
720 200 0 255 0
240 400 0 0 255
720 400 255 255 255
EOF
  # At its own size, (160, 90) to (800, 450): the quadrants, and the background left, right and above.
  shot st3 <<'EOF' || fail "the background does not show around the picture only"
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
  shot st0 <<'EOF' || fail "uniform"
300 80 255 0 0
300 300 0 255 0
660 300 0 0 255
60 300 255 0 255
900 300 255 0 255
EOF
  # Cut to fill: 960 x 720 from y -90, the band down to y 90, no background.
  shot st1 <<'EOF' || fail "uniform to fill"
300 60 255 0 0
300 120 0 255 0
660 120 0 0 255
60 300 0 255 0
900 300 0 0 255
EOF
  # Stretched: 960 x 540, the band down to y 135.
  shot st2 <<'EOF' || fail "fill"
300 120 255 0 0
300 200 0 255 0
660 200 0 0 255
60 300 0 255 0
900 300 0 0 255
EOF
  # Own size: 320 x 240 at (320, 150), the band down to y 210, the background around it.
  shot st3 <<'EOF' || fail "none"
400 180 255 0 0
400 300 0 255 0
560 300 0 0 255
480 100 255 0 255
200 300 255 0 255
760 300 255 0 255
EOF
  ;;
playlist)
  fresh_home "$store"
  # Three files; quad10.mp4 comes first in the playlist's order.
  for n in 1:quad10.mp4 2:clip.mp4 3:band43.mp4; do ln -s "$(realpath "$fixtures/${n#*:}")" "$work/${n%%:*}.mp4"; done
  # A tap shows the controls, the playlist button opens the panel, its size button makes it side by side,
  # its close button closes it.
  play pl 30 "1 wait first picture; 1.5 click 480,100; 2 click 337,507; 2 wait playlist panel shown;
              3 click 800,70; 3 wait player margin 500; 3.5 shot $work/side.png; 4 click 937,21;
              4 wait player margin 0; 4.5 shot $work/whole.png; 5 close" "$work/1.mp4" "$work/2.mp4" "$work/3.mp4"
  # Beside the 500-pixel panel at the right: 460 x 259 at (0, 140), the quadrants at their centres.
  shot side <<'EOF' || fail "the video does not stand beside the panel"
115 205 255 0 0
345 205 0 255 0
115 335 0 0 255
345 335 255 255 255
700 335 0 0 0
EOF
  shot whole <<'EOF' || fail "the video does not fill the window again"
240 200 255 0 0
720 200 0 255 0
240 400 0 0 255
720 400 255 255 255
EOF
  ;;
rating)
  # The third start shows the prompt (run counts 3, 6, ...; the window 960 x 540); opening the file holds
  # playback while it is open. Its buttons: Later, and (from the third showing on) Already rated.
  for row in "later:45:2" "rated:142:3"; do
    IFS=: read -r name x result <<< "$row"
    fresh_home '{"gestureHintShowed":1,"HideInst":1,"uiNoFitSize":1,"rtShow":2}'
    mkdir -p "$work/home/roaming"
    printf '%s' '{"rc":2}' > "$work/home/roaming/rmglobal.jss"
    play "$name" 30 "1 wait media opened; 2 click $x,55; 2 wait rating prompt answered; 3 click 480,100;
                     3 wait a tap paused playback; 4 close" "$fixtures/quad10.mp4"
    has "page: rating prompt shown"
    has "page: rating prompt answered $result"
    # Playback went on after the answer: it closed well past the start.
    at=$(grep -F "media: closed at" "$trace" | tail -1 | sed -E 's/.*closed at ([0-9.]+).*/\1/')
    python3 -c "import sys; sys.exit(float(sys.argv[1]) < 0.5)" "$at" || fail "$name: playback stood at $at s"
    echo "$name: answered $result, the tap paused at $at s"
  done
  ;;
windows)
  # Further starts open their files in windows of their own; the in-app picker shows over the window it
  # was opened from. pick.mp4 is the one file after the home's five folders (cache, local, roaming, run, temp).
  fresh_home '{"gestureHintShowed":1,"HideInst":1,"uiMultiWin":1,"uiNoFitSize":1}'
  ln -s "$(realpath "$fixtures/quad10.mp4")" "$work/home/pick.mp4"
  trace="$work/win.trace"
  # Window 2's steps: a tap in its lower half shows its controls; Open, "Pick files", the file, Open.
  # Then the main window is closed (its media stops: a 40 s clip still plays then, however slow the
  # machine), then window 2 (the program ends).
  VORELPLAYER_PICKER=inapp VORELPLAYER_TRACE="$trace" timeout 120 "$xvfb_run" -s "-screen 0 1280x800x24" "$prog" \
    --quit-after 60 --audio-out null --input "1 wait first picture; 1.5 shot $work/main.png;
      2 wait a further view; 2 window 2; 3 click 480,300; 3 wait overlay: shown; 4 shot $work/second.png;
      4.5 click 62,507; 5 click 328,270; 5 wait entries listed; 6 click 266,257; 6.5 click 785,512;
      6.5 wait a further view; 8 shot $work/picked.png; 8.5 window 1; 9 close; 9 wait media stopped;
      10 window 2; 11 close" "$fixtures/blocks.mp4" > "$work/win.out" 2>&1 &
  first=$!
  # The second start once the first has shown its picture: it hands its file over and ends.
  for ((i = 0; i < 600; ++i)); do grep -q "window: shot" "$trace" 2>/dev/null && break; sleep 0.1; done
  VORELPLAYER_TRACE="$work/second.trace" timeout 60 "$prog" "$fixtures/band43.mp4" > "$work/second.out" 2>&1 ||
    fail "the second start ended with $?"
  grep -q "handed the activation to the running instance" "$work/second.trace" || fail "the second start kept its file"
  wait "$first" || { cat "$work/win.out"; fail "the program ended with $?"; }
  has "views: view 2 shown next to view 1"
  # Window 2: band43.mp4 fitted (x 120..840) under its command bar (the Open and Pause glyphs).
  shot second <<'EOF' || fail "window 2 shows no picture or no command bar"
300 80 255 0 0
300 300 0 255 0
660 300 0 0 255
62 507 255 255 255
133 507 255 255 255
EOF
  # The file picked in window 2 plays there.
  shot picked <<'EOF' || fail "the file picked in window 2 does not play there"
240 200 255 0 0
720 200 0 255 0
240 400 0 0 255
720 400 255 255 255
EOF
  has "page: the main view's media stopped"
  has "the last window closed"
  ;;
*)
  echo "unknown case $mode" >&2
  exit 2
  ;;
esac
echo "PASS: $mode"
