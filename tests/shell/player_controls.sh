#!/usr/bin/env bash
# The player's controls and panels as a user meets them: vorelplayer in a
# private X server (xvfb_run.sh), driven with --input, its trace and its shots.
# usage: player_controls.sh CASE PROGRAM FIXTURES PNG_PROBE
#   compact    F9, then taps: the compact window's row shows previous, play,
#              next and leave; "next" plays the second file
#   nosubs     blocks_srt.mkv: the tracks panel's "No subtitles" leaves no line
#              traced or drawn after it
#   nosubstart "sbtNoSub" 1: blocks_srt.mkv plays without a subtitle line
#   quick      the button editor puts Media library on quick-panel button 5:
#              the next long press shows its glyph there and opens the library
#   toolbox    960 x 540: the tool box lies above the command bars and its
#              "Sleep timer" opens the timer dialog
#   places     the library's places menu lists its places on the first opening
#   shift      a Shift click on the second library item selects two, plays nothing
#   cover      a tap on the music's cover shows it large beside the content; a tap closes it
#   hints      the first runs' usage hints close with their button
#   backdrop   quad10.mp4 playing: the compact overlay's first-use dialog stands on
#              the blurred backdrop (TcBackDrop), the blocks' edges spread beneath
#              it; OK closes it and the edges are sharp again
#   rowslide   four files: a row dragged from the fourth place to the first slides
#              there (with a turn), the rows it passes one place down; the trace
#              has the offsets over time, a shot mid-slide the rows in between;
#              the playlist panel's blurred backdrop blurs the picture under it
#   libicons   the library's toolbar draws its commands' own pictures (no funnel, no eye)
set -u
case_name=$1 prog=$2 fixtures=$3 probe=$4
source "$(dirname "$0")/e2e_lib.sh"
# PLAYER_CONTROLS_KEEP=DIR keeps the shots and traces there.
scratch PLAYER_CONTROLS_KEEP

# The stores of a fresh home: no first-run hints (gesture, usage, compact
# overlay, button editor), no rating prompt; $1 adds keys; $hinted, when set, is the hints already shown.
home() {
  fresh_home "{\"gestureHintShowed\":1,\"HideInst\":1,\"flagHinted\":${hinted:-136}${1:-}}"
  mkdir -p "$VORELPLAYER_HOME/roaming"
  printf '{"rc":10}' > "$VORELPLAYER_HOME/roaming/rmglobal.jss"
}
# run NAME SECONDS INPUT [FILE...]: one start on a 1280x800 screen, trace in NAME.trace.
run() {
  local name=$1 seconds=$2 input=$3
  shift 3
  trace="$work/$name.trace"
  VORELPLAYER_TRACE="$trace" timeout 150 "$xvfb_run" -s "-screen 0 1280x800x24" "$prog" --quit-after "$seconds" \
    --audio-out null --input "$input" "$@" > "$work/$name.out" 2>&1
  local rc=$?
  ((rc == 0)) || { cat "$work/$name.out"; fail "$name: the program ended with $rc"; }
}
# after TEXT: the trace from the first line holding TEXT on.
after() { sed -n "/$1/,\$p" "$trace"; }
# bright PNG X0 Y0 X1 Y1: how many pixels of the box are light.
bright() { python3 "$probe" "$@" | tail -1; }
shot() { [[ -s "$1" ]] || fail "no shot $1"; }
# The pixels of a row or a column of a PNG (X0 = X1 or Y0 = Y1), one "R G B" line each.
pixline() {
  local png=$1 x0=$2 y0=$3 x1=$4 y1=$5 pts=() x y
  for ((x = x0, y = y0; x <= x1 && y <= y1; x += (x1 > x0), y += (y1 > y0))); do pts+=("$x" "$y"); done
  python3 "$probe" "$png" pixel "${pts[@]}"
}
# spread PNG X0 Y0 X1 Y1 A B: the pixels of that line where channels A and B
# (0 red, 1 green, 2 blue) are both above 12: how wide the edge between two
# blocks of those colours is.
spread() { pixline "$@" | awk -v a=$(($6 + 1)) -v b=$(($7 + 1)) '$a > 12 && $b > 12 { n++ } END { print n + 0 }'; }
# mixed PNG X0 Y0 X1 Y1 C: the pixels of that line whose channel C is neither
# dark nor light (30 to 200): how wide the edge between a block with it and one without is.
mixed() { pixline "$@" | awk -v c=$(($6 + 1)) '$c >= 30 && $c <= 200 { n++ } END { print n + 0 }'; }

case "$case_name" in
compact)
  home
  run compact 40 "0 wait media opened; 1 key F9; 1 wait window: compact overlay; 1.5 click 200,200; 1.5 wait overlay: hidden;
    2 click 200,200; 2 wait overlay: shown; 2.6 shot $work/compact.png; 3 click 260,255; 3 wait current 1:; 4 close" \
    "$fixtures/blocks.mp4" "$fixtures/quad10.mp4"
  has "window: compact overlay 500x281"
  has "playlist: count 2, current 1: $fixtures/quad10.mp4"
  shot "$work/compact.png"
  [[ "$(python3 "$probe" "$work/compact.png")" == "500 281" ]] || fail "the compact window is $(python3 "$probe" "$work/compact.png")"
  # Previous, play (pause while playing), next and leave: each button's face
  # and its white glyph; the picture above the row is the clip's red.
  pixels "$work/compact.png" <<'EOF' || fail "the compact row is not drawn"
140 240 58 64 76
190 240 58 64 76
240 240 58 64 76
290 240 58 64 76
470 180 255 0 0
EOF
  for x in 160 210 260 305; do
    (($(bright "$work/compact.png" bright $((x - 12)) 243 $((x + 12)) 267) > 20)) || fail "no glyph on the button at $x"
  done
  ;;
nosubs)
  # The page draws plain subtitles itself and traces each line it shows.
  home ',"UseArtFont":0'
  # Controls, the second bar, its subtitle-track button, "No subtitles"; then
  # 5 s of the clip (a cue every 2 s).
  run nosubs 40 "0 wait subtitle: Block 1, second 0; 0.2 click 480,300; 0.2 wait overlay: shown; 0.5 click 437,507;
    1 click 437,507; 1 wait tracks panel shown (subtitles); 1.5 shot $work/tracks.png; 2 click 647,101;
    2 wait subtitles off; 7 close" "$fixtures/blocks_srt.mkv"
  has "page: subtitles on"
  lines=$(after "page: subtitles off" | grep -E "\] subtitle: .*[[:graph:]]")
  [[ -z "$lines" ]] || fail "subtitle lines after No subtitles: $lines"
  # The panel lists the track and the no-subtitles row (light text on its dark face).
  (($(bright "$work/tracks.png" bright 600 90 700 112) > 20)) || fail "the tracks panel shows no \"No subtitles\" row"
  ;;
nosubstart)
  home ',"UseArtFont":0,"sbtNoSub":1'
  run nosubstart 40 "0 wait media opened; 4.5 shot $work/start.png; 5 close" "$fixtures/blocks_srt.mkv"
  has "page: subtitles off"
  ! grep -qE "\] subtitle: .*[^ ]" "$trace" || fail "a subtitle line with sbtNoSub: $(grep -E "subtitle: .*[^ ]" "$trace" | head -1)"
  shot "$work/start.png"
  (($(bright "$work/start.png" bright 250 440 710 540) < 30)) || fail "a subtitle is drawn with sbtNoSub"
  ;;
quick)
  home
  # A long press (the panel is made, its blank centre runs nothing), then the
  # settings' Controls, the pop-up menu editor, button 5 = Media library, OK,
  # and a long press again.
  # The presses last 4 s and each shot is taken 2.5 s into its press, while the
  # press holds the panel (a wait after a drag waits for the drag's end).
  run quick 60 "0 wait media opened; 0.5 drag 480,300 481,300 4000; 3 shot $work/before.png;
    5 click 387,507; 5 wait settings shown; 5.5 click 41,158; 6.5 wheel 500,400 -40; 7.5 click 352,502;
    7.5 wait button editor open; 8.5 click 480,155; 9.5 click 422,182; 10.5 click 667,514; 10.5 wait bars rebuilt;
    11 drag 480,300 481,300 4000; 13.5 shot $work/after.png; 15 wait media library shown; 15.5 close" "$fixtures/bursts.flac"
  shot "$work/before.png"
  shot "$work/after.png"
  for png in before after; do
    grep -B1000 "written to $work/$png.png" "$trace" | grep -q "quick panel shown" || fail "$png.png was taken before the panel showed"
  done
  # The centre button (button 5) changed from blank to the library's glyph; the
  # first button kept its own (a glyph of its own changes some 300 pixels; the
  # scene behind the panel's glass moves a few dozen).
  centre=$(python3 "$probe" "$work/after.png" diff "$work/before.png" 436 256 472 290)
  first=$(python3 "$probe" "$work/after.png" diff "$work/before.png" 364 184 412 232)
  ((centre > 100 && first < 60)) || fail "the centre button changed in $centre pixels, the first in $first"
  [[ $(after "bars rebuilt" | grep -c "page: media library shown") == 1 ]] || fail "the centre button did not open the library"
  ! grep -B1000 "bars rebuilt" "$trace" | grep -q "media library shown" || fail "the blank button opened the library"
  ;;
toolbox)
  home
  run toolbox 40 "0 wait media opened; 1 click 437,507; 1.5 click 637,507; 1.5 wait tool box shown; 2 shot $work/box.png;
    2.5 click 172,314; 2.5 wait sleep timer dialog shown; 3 shot $work/timer.png; 3.5 close" "$fixtures/bursts.flac"
  has "page: message PlaybackTimer 1 0"
  [[ "$(python3 "$probe" "$work/box.png")" == "960 540" ]] || fail "the window is $(python3 "$probe" "$work/box.png")"
  # The tools' card ends above the seek bar; the timer dialog's OK button is blue.
  pixels "$work/box.png" <<'EOF' || fail "the tool box is not above the command bars"
10 300 30 34 42
370 370 30 34 42
EOF
  pixels "$work/timer.png" <<'EOF' || fail "the timer dialog is not shown"
300 342 58 142 230
EOF
  ;;
cover)
  home
  # song_id3.mp3's red cover, small at the top left: a tap shows it large at
  # the left of the wide window, a tap on it closes it.
  run cover 40 "0 wait media opened; 1.5 click 50,84; 1.5 wait large cover; 2.5 shot $work/large.png; 3 click 100,250;
    3 wait large cover closed; 3.5 close" "$fixtures/song_id3.mp3"
  has "page: large cover 540"
  pixels "$work/large.png" <<'EOF' || fail "the large cover is not drawn"
270 270 255 0 0
20 150 255 0 0
EOF
  ;;
hints)
  home ',"HideInst":0'
  # The hints' close button: the hints area goes and the user is told how they come back.
  run hints 40 "0 wait hints shown; 1 shot $work/hints.png; 1.5 click 1246,90; 1.5 wait hints hidden; 2.5 close"
  (($(bright "$work/hints.png" bright 10 60 900 140) > 300)) || fail "the hints are not drawn"
  ;;
places | shift)
  home
  mkdir -p "$VORELPLAYER_HOME/Music"
  cp "$fixtures/bursts.flac" "$fixtures/tone.flac" "$fixtures/song_id3.mp3" "$VORELPLAYER_HOME/Music/"
  open="0 wait commandbar: main; 1.5 click 62,667; 1.5 wait command: 1; 2 click 640,360; 2 wait library: item 2:"
  if [[ $case_name == places ]]; then
    run places 40 "$open; 3 click 19,20; 3 wait library: places menu shown; 3.8 shot $work/places.png; 4.2 close"
    has "library: \"Music\" lists 3 items"
    # Eight entries of text in the menu's box (an empty box has none).
    shot "$work/places.png"
    for y in 75 111 147 183 219 265 301 337; do
      (($(bright "$work/places.png" bright 20 $((y - 9)) 160 $((y + 9))) > 40)) || fail "no entry at $y in the places menu"
    done
  else
    run shift 40 "$open; 3 click shift+200,100; 3 wait library: 2 of 3 selected; 4 close"
    ! grep -q "playlist: count" "$trace" || fail "a Shift click played: $(grep "playlist: count" "$trace")"
  fi
  ;;
backdrop)
  # Bit 7 of "flagHinted" clear: the compact overlay's first use posts its dialog.
  fresh_home '{"gestureHintShowed":1,"HideInst":1,"flagHinted":8}'
  mkdir -p "$VORELPLAYER_HOME/roaming"
  printf '{"rc":10}' > "$VORELPLAYER_HOME/roaming/rmglobal.jss"
  run backdrop 40 "0 wait media opened; 1 key F9; 1 wait dialog: Compact overlay; 2 shot $work/dialog.png;
    2.5 click 250,179; 3.5 shot $work/sharp.png; 4 close" "$fixtures/quad10.mp4"
  shot "$work/dialog.png"
  shot "$work/sharp.png"
  [[ "$(python3 "$probe" "$work/dialog.png")" == "500 281" ]] || fail "the compact window is $(python3 "$probe" "$work/dialog.png")"
  ! after "dialog: Compact overlay" | grep -q "page: a tap paused" || fail "the video was paused under the dialog"
  # Above the dialog's panel the edge between the red and the green block
  # (x 250) and, beside the panel, the one between the red and the blue block
  # (y 140) spread over many pixels, in the blocks' own colours (dimmed, not a
  # flat colour); without the dialog they are sharp.
  for png in dialog sharp; do
    across=$(spread "$work/$png.png" 200 20 300 20 0 1)
    down=$(spread "$work/$png.png" 8 100 8 180 0 2)
    echo "$png: the red-green edge is $across pixels wide, the red-blue edge $down"
    if [[ $png == dialog ]]; then
      ((across >= 15 && down >= 15)) || fail "the video under the dialog is not blurred (edges $across and $down wide)"
    else
      ((across <= 3 && down <= 3)) || fail "the video is blurred without the dialog (edges $across and $down wide)"
    fi
  done
  pixels "$work/dialog.png" <<'PX' || fail "the blocks' colours are not under the dialog's backdrop"
120 20 127 0 0
380 20 0 127 0
120 260 0 0 127
380 260 127 127 127
PX
  pixels "$work/sharp.png" <<'PX' || fail "the picture is not shown plainly after OK"
120 20 255 0 0
380 20 0 255 0
PX
  ;;
rowslide)
  home ',"uiNoFitSize":1'
  # Four files in this order, quad10.mp4's first; their thumbnails: the four
  # blocks, test bars, a red band over green and blue, all red (blocks.mp4).
  for n in 1:quad10.mp4 2:clip.mp4 3:band43.mp4 4:blocks.mp4; do ln -s "$(realpath "$fixtures/${n#*:}")" "$work/${n%%:*}.mp4"; done
  # The controls, the playlist button; then the fourth row dragged onto the first.
  run rowslide 40 "1 wait media opened; 1.5 click 480,100; 2 click 337,507; 2 wait playlist panel shown;
    3 shot $work/rows_before.png; 3.5 drag 700,314 700,160 600; 4.1 wait ui: offset animation from 0,150 to 0,0;
    4.2 shot $work/rows_mid1.png; 4.35 shot $work/rows_mid2.png; 5.5 shot $work/rows_after.png; 6 close" \
    "$work/1.mp4" "$work/2.mp4" "$work/3.mp4" "$work/4.mp4"
  for png in before mid1 mid2 after; do shot "$work/rows_$png.png"; done
  # The moved row slides from its place (150 down the list) to the first (0)
  # turning once, the three it passes one row down; each in 0.5 s.
  for move in "0,150 to 0,0" "0,0 to 0,50" "0,50 to 0,100" "0,100 to 0,150"; do
    has "ui: offset animation from $move in 500 ms with a turn"
  done
  has "ui: offset animation ended at 0,0"
  # The moved row's place at each frame of the slide: from 150 up to 0,
  # through places between (as many as frames came in the 0.5 s).
  ys=$(grep -o "ui: offset animation to 0,0 at 0.0,[0-9.]*" "$trace" | sed 's/.*,//')
  echo "the moved row's offsets over time:" $ys
  python3 - "$ys" <<'PY' || fail "the moved row's offsets over time: $(echo $ys)"
import sys
ys = [float(v) for v in sys.argv[1].split()]
assert ys and ys[0] > 140, ys[:1]
assert all(a >= b for a, b in zip(ys, ys[1:])), "not falling"
assert any(10 < y < 140 for y in ys), "no place between"
PY
  # Before: the all-red thumbnail in the fourth row; after: in the first, and
  # the red band's (blue at its right) in the fourth. Mid-slide the rows stand
  # elsewhere than both.
  pixels "$work/rows_before.png" <<'PX' || fail "the fourth row is not the red clip before the drag"
560 315 255 0 0
560 158 0 255 0
PX
  pixels "$work/rows_after.png" <<'PX' || fail "the red clip's row is not the first after the drag"
560 165 255 0 0
560 320 0 0 255
560 208 0 255 0
PX
  # (Two shots, 0.1 and 0.25 s into the slide, so that a slow frame still
  # leaves one of them inside it.)
  midway=0
  for mid in mid1 mid2; do
    b=$(python3 "$probe" "$work/rows_$mid.png" diff "$work/rows_before.png" 515 140 620 340)
    a=$(python3 "$probe" "$work/rows_$mid.png" diff "$work/rows_after.png" 515 140 620 340)
    echo "$mid: $b pixels differ from before the drag, $a from after the slide"
    ((b > 300 && a > 300)) && midway=1
  done
  ((midway)) || fail "no shot shows the rows between their places"
  # The panel's blurred backdrop: under it the edge between the green and the
  # white block (y 270) spreads; beside it, between red and blue, it is sharp.
  under=$(mixed "$work/rows_before.png" 940 230 940 310 0)
  beside=$(mixed "$work/rows_before.png" 300 230 300 310 0)
  echo "the green-white edge under the panel is $under pixels wide, the red-blue edge beside it $beside"
  ((under >= 15 && beside <= 3)) || fail "the playlist's backdrop does not blur the video (edges $under and $beside wide)"
  ;;
libicons)
  # The places hint was shown too (256): the places button does not pulse, so its glyph is at full light in the shot.
  hinted=392 home
  mkdir -p "$VORELPLAYER_HOME/Music"
  cp "$fixtures/bursts.flac" "$VORELPLAYER_HOME/Music/"
  run libicons 40 "1.5 click 62,667; 2 click 640,360; 2 wait library: item 0:; 3 shot $work/library.png; 3.5 close"
  shot "$work/library.png"
  has "library: toolbar icons"
  icons=$(grep -o "library: toolbar icons.*" "$trace" | head -1)
  ! grep -qiE " (F232|F208)( |$)" <<< "$icons" || fail "a funnel or an eye on the toolbar: $icons"
  [[ $(tr ' ' '\n' <<< "${icons#*icons }" | sort | uniq -d) == "" ]] || fail "two commands draw one picture: $icons"
  # Each of the header's buttons draws its glyph (light pixels on its face).
  for x in 20 60 100 372 412 452 492 532 572 612 652; do
    (($(bright "$work/library.png" bright $((x - 10)) 10 $((x + 10)) 30) > 8)) || fail "no glyph on the toolbar button at $x"
  done
  ;;
*)
  echo "unknown case $case_name"
  exit 2
  ;;
esac
echo "ok: $case_name"
