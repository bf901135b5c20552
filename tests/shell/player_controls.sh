#!/usr/bin/env bash
# The player's controls and panels as a user meets them: vorelplayer in a
# private X server (xvfb-run), driven with --input, its trace and its shots.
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
set -u
case_name=$1 prog=$2 fixtures=$3 probe=$4
source "$(dirname "$0")/e2e_lib.sh"
# PLAYER_CONTROLS_KEEP=DIR keeps the shots and traces there.
scratch PLAYER_CONTROLS_KEEP

# The stores of a fresh home: no first-run hints (gesture, usage, compact
# overlay, button editor), no rating prompt; $1 adds keys.
home() {
  fresh_home "{\"gestureHintShowed\":1,\"HideInst\":1,\"flagHinted\":136${1:-}}"
  mkdir -p "$VORELPLAYER_HOME/roaming"
  printf '{"rc":10}' > "$VORELPLAYER_HOME/roaming/rmglobal.jss"
}
# run NAME SECONDS INPUT [FILE...]: one start on a 1280x800 screen, trace in NAME.trace.
run() {
  local name=$1 seconds=$2 input=$3
  shift 3
  trace="$work/$name.trace"
  VORELPLAYER_TRACE="$trace" timeout 150 xvfb-run -a -s "-screen 0 1280x800x24" "$prog" --quit-after "$seconds" \
    --audio-out null --input "$input" "$@" > "$work/$name.out" 2>&1
  local rc=$?
  ((rc == 0)) || { cat "$work/$name.out"; fail "$name: the program ended with $rc"; }
}
# after TEXT: the trace from the first line holding TEXT on.
after() { sed -n "/$1/,\$p" "$trace"; }
# bright PNG X0 Y0 X1 Y1: how many pixels of the box are light.
bright() { python3 "$probe" "$@" | tail -1; }
shot() { [[ -s "$1" ]] || fail "no shot $1"; }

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
  # first button kept its own.
  centre=$(python3 "$probe" "$work/after.png" diff "$work/before.png" 436 256 472 290)
  first=$(python3 "$probe" "$work/after.png" diff "$work/before.png" 364 184 412 232)
  ((centre > 100 && first < 10)) || fail "the centre button changed in $centre pixels, the first in $first"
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
*)
  echo "unknown case $case_name"
  exit 2
  ;;
esac
echo "ok: $case_name"
