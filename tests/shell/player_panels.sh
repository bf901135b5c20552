#!/usr/bin/env bash
# The page's panels in their order and in reach, as a user meets them:
# vorelplayer in a private X server (xvfb_run.sh), driven with --input, its
# trace and its shots.
# usage: player_panels.sh CASE PROGRAM FIXTURES PNG_PROBE
#   hints      music on a first start: the usage hints lie over the secondary
#              panel, and their close button hides them (the panel's
#              visualiser options do not open)
#   rating     music at the third start: the rating prompt covers the
#              secondary panel (a click on its button opens nothing), and
#              "Later" closes the prompt
#   arrows     the control options page in run 2 draws its scroll arrows in
#              the view; in run 11 it draws none
#   waveamp    Amplify from the volume flyout on first use: its explanation
#              shows without the panel; the panel opens when it is closed
#   handover   a second start hands a file over while the playlist panel is
#              open: the panel closes, the new video is not covered
#   listend    the last video of a list ends in run 6: the rating prompt is
#              traced and drawn, the history is not shown
#   select     Shift and Ctrl clicks in the library: the selected tiles are
#              drawn unlike the others; the sort menu marks its current entry
set -u
case_name=$1 prog=$2 fixtures=$3 probe=$4
source "$(dirname "$0")/e2e_lib.sh"
# PLAYER_PANELS_KEEP=DIR keeps the shots and traces there.
scratch PLAYER_PANELS_KEEP

# home STORE RUNS: a fresh home with that global store; RUNS earlier starts
# counted in the roaming store (none: this is the first start).
home() {
  fresh_home "$1"
  if (($2 > 0)); then
    mkdir -p "$VORELPLAYER_HOME/roaming"
    printf '{"rc":%d}' "$2" > "$VORELPLAYER_HOME/roaming/rmglobal.jss"
  fi
}
# No first-run hints (gesture, usage, compact overlay, button editor); $1 adds keys.
quiet='"gestureHintShowed":1,"HideInst":1,"flagHinted":152'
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
after() { grep -F -A100000 -- "$1" "$trace"; }
before() { grep -F -B100000 -m1 -- "$1" "$trace"; }
shot() { [[ -s "$1" ]] || fail "no shot $1"; }
# bright PNG X0 Y0 X1 Y1: how many pixels of the box are light.
bright() { python3 "$probe" "$1" bright "${@:2}" | tail -1; }
# diff A B X0 Y0 X1 Y1: how many pixels of the box differ between two shots.
differ() { python3 "$probe" "$1" diff "$2" "${@:3}"; }

case "$case_name" in
hints)
  home "{\"gestureHintShowed\":1,\"HideInst\":0,\"flagHinted\":152,\"uiNoFitSize\":1}" 0
  # The hints' close button at the right of their first line, where the
  # secondary panel's "EQ options" row lies beneath them.
  run hints 30 "0 wait media opened; 1.5 shot $work/hints.png; 2 click 926,90; 2 wait hints hidden;
    3 shot $work/hidden.png; 3.5 close" "$fixtures/bursts.flac"
  shot "$work/hints.png"
  shot "$work/hidden.png"
  has "page: hints shown"
  ! grep -q "page: message EqvOptions" "$trace" || fail "the click opened the visualiser options"
  # The usage text once, on the hints' card over the panel; after the close
  # the secondary panel's rows show there.
  (($(bright "$work/hints.png" 10 60 900 120) > 300)) || fail "the hints are not drawn"
  (($(bright "$work/hints.png" 250 240 710 330) < 20)) || fail "the usage text is drawn a second time in the middle"
  (($(differ "$work/hints.png" "$work/hidden.png" 700 90 950 130) > 300)) || fail "the hints did not go"
  ;;
rating)
  # The third start (two counted before) shows the rating prompt over music.
  home "{$quiet,\"uiNoFitSize\":1}" 2
  run rating 30 "0 wait rating prompt shown; 0 wait media opened; 1.5 shot $work/prompt.png; 2 click 894,81;
    3 shot $work/clicked.png; 3.5 click 45,55; 3.5 wait rating prompt answered; 4.5 shot $work/answered.png;
    5 close" "$fixtures/bursts.flac"
  for png in prompt clicked answered; do shot "$work/$png.png"; done
  has "page: rating prompt answered 2"
  ! before "rating prompt answered" | grep -q "page: message EqvOptions" ||
    fail "the secondary panel took a click under the prompt"
  # The prompt's cover dims the panel's "EQ options" button; after "Later" it is bright again.
  (($(bright "$work/prompt.png" 850 70 940 92) < 20)) || fail "the secondary panel's button is bright under the prompt"
  (($(bright "$work/answered.png" 850 70 940 92) > 40)) || fail "the secondary panel is not shown after the answer"
  (($(bright "$work/prompt.png" 16 12 290 32) > 100)) || fail "the prompt's title is not drawn"
  ;;
arrows)
  # The control options page, in the second run and in the eleventh.
  for runs in 1 10; do
    home "{$quiet}" $runs
    run "arrows$runs" 30 "0 wait media opened; 0.5 click 387,507; 0.5 wait settings shown; 1.5 click 41,158;
      1.5 wait settings: Quenda.ControlPage shown; 3 shot $work/arrows$runs.png; 3.5 close" "$fixtures/bursts.flac"
    shot "$work/arrows$runs.png"
  done
  # The arrow bounces at the bottom of the page's view, over the rows that scroll on.
  arrows=$(bright "$work/arrows1.png" 585 506 615 534)
  none=$(bright "$work/arrows10.png" 585 506 615 534)
  echo "light pixels where the arrow bounces: $arrows in run 2, $none in run 11"
  ((arrows > 30)) || fail "no scroll arrow in the view in run 2"
  ((none < 5)) || fail "a scroll arrow in run 11"
  ;;
waveamp)
  # The amplification's first use (bit 4 of "flagHinted" clear).
  home '{"gestureHintShowed":1,"HideInst":1,"flagHinted":136,"uiNoFitSize":1}' 5
  # Volume, its flyout's Amplify; the explanation's shot; Return closes it.
  run waveamp 30 "0 wait media opened; 1 click 287,507; 1.5 click 348,447; 1.5 wait dialog: Amplification;
    2.5 shot $work/dialog.png; 3 key Return; 3 wait amplification panel shown; 4 shot $work/panel.png;
    4.5 close" "$fixtures/quad10.mp4"
  shot "$work/dialog.png"
  shot "$work/panel.png"
  before "amplification panel shown" | grep -q "written to $work/dialog.png" ||
    fail "the panel opened before the dialog's shot"
  # At the top, where the panel opens: the dimmed red and green blocks of the
  # picture under the dialog, nothing of the panel; afterwards the panel is there.
  pixels "$work/dialog.png" <<'EOF' || fail "the amplification panel is drawn under its dialog"
330 60 102 0 0
630 60 0 102 0
EOF
  (($(differ "$work/dialog.png" "$work/panel.png" 300 0 660 160) > 10000)) || fail "the panel did not open after the dialog"
  ;;
handover)
  home "{$quiet,\"uiNoFitSize\":1}" 5
  # The playlist panel open over band43.mp4; then a second start hands quad10.mp4 over.
  trace="$work/handover.trace"
  VORELPLAYER_TRACE="$trace" timeout 150 "$xvfb_run" -s "-screen 0 1280x800x24" "$prog" --quit-after 40 \
    --audio-out null --input "0 wait media opened; 1 click 337,507; 1 wait playlist panel shown;
      2 shot $work/panel.png; 3 wait activation handed over; 3 wait media opened; 5 shot $work/handed.png;
      5.5 close" "$fixtures/band43.mp4" > "$work/handover.out" 2>&1 &
  first=$!
  for ((i = 0; i < 900; ++i)); do grep -q "written to $work/panel.png" "$trace" 2>/dev/null && break; sleep 0.1; done
  VORELPLAYER_TRACE="$work/second.trace" timeout 60 "$prog" "$fixtures/quad10.mp4" > "$work/second.out" 2>&1 ||
    fail "the second start ended with $?"
  grep -q "handed the activation to the running instance" "$work/second.trace" || fail "the second start kept its file"
  wait "$first" || { cat "$work/handover.out"; fail "the program ended with $?"; }
  shot "$work/panel.png"
  shot "$work/handed.png"
  # The panel stood at the right; the new video's four blocks fill the window, its right half uncovered.
  (($(differ "$work/panel.png" "$work/handed.png" 520 120 940 420) > 50000)) || fail "the playlist panel stayed"
  pixels "$work/handed.png" <<'EOF' || fail "the new video is covered"
240 200 255 0 0
720 200 0 255 0
240 400 0 0 255
720 400 255 255 255
900 300 255 255 255
EOF
  ;;
listend)
  # Run 6; clip.mp4 (2 s) is the whole list.
  home "{$quiet,\"uiNoFitSize\":1}" 5
  run listend 30 "0 wait media opened; 1 wait rating prompt shown; 2 shot $work/ended.png; 2.5 close" \
    "$fixtures/clip.mp4"
  shot "$work/ended.png"
  has "page: rating prompt shown"
  # The prompt's title and its Later button over the dimmed picture.
  (($(bright "$work/ended.png" 16 12 290 32) > 100)) || fail "the rating prompt is not drawn"
  (($(bright "$work/ended.png" 16 66 74 90) > 40)) || fail "the prompt has no Later button"
  ;;
select)
  home "{$quiet}" 5
  mkdir -p "$VORELPLAYER_HOME/Music"
  cp "$fixtures/bursts.flac" "$fixtures/tone.flac" "$fixtures/song_id3.mp3" "$fixtures/song_vorbis.flac" \
    "$VORELPLAYER_HOME/Music/"
  # The library (Open, the Music place) in its 672-pixel column: four tiles, the
  # last two with their red and green covers. Shift on the second, Ctrl on the
  # fourth: three selected; then the sort menu.
  run select 40 "0 wait commandbar: main; 1.5 click 62,667; 1.5 wait command: 1; 2 click 640,360;
    2 wait library: item 3:; 5 shot $work/none.png; 5.5 click shift+200,100; 5.5 wait library: 2 of 4 selected;
    6 click ctrl+470,100; 6 wait library: 3 of 4 selected; 7 shot $work/three.png; 7.5 click 531,20;
    7.5 wait library: sort menu shown; 8 shot $work/sort.png; 8.5 close"
  for png in none three sort; do shot "$work/$png.png"; done
  ! grep -q "playlist: count" "$trace" || fail "a click played: $(grep "playlist: count" "$trace")"
  # Each tile's box: x from 8 + 132 i, 128 wide, y 42 to 170 (its lower part:
  # the library's first notice may still lie over the top).
  for i in 0 1 2 3; do
    changed=$(differ "$work/none.png" "$work/three.png" $((8 + 132 * i)) 90 $((136 + 132 * i)) 170)
    echo "tile $i: $changed pixels changed"
    if ((i == 2)); then
      ((changed < 30)) || fail "the unselected tile $i is drawn as selected"
    else
      ((changed > 300)) || fail "the selected tile $i is drawn as before"
    fi
  done
  # The sort menu's current entry (Default order, the first) wears its mark, the others none.
  (($(bright "$work/sort.png" 456 52 474 72) > 10)) || fail "the current sort entry is not marked"
  for y in 89 116 143 170 197 224; do
    (($(bright "$work/sort.png" 456 $((y - 10)) 474 $((y + 10))) < 3)) || fail "the sort entry at $y is marked"
  done
  ;;
*)
  echo "unknown case $case_name"
  exit 2
  ;;
esac
echo "ok: $case_name"
