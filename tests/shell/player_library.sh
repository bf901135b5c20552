#!/usr/bin/env bash
# The media library as a user meets it: vorelplayer in a private X server
# (xvfb_run.sh), driven with --input, its trace and its shots. The home's Videos,
# Music and Pictures folders hold a few fixture files each.
# usage: player_library.sh CASE PROGRAM FIXTURES PNG_PROBE
#   sort       the sort menu: the seven orders and the notice entry, each row with its text
#   options    the options menu: the three switches and Help, each row with its text
#   item       a right click on a file: the item menu's "Add to playlist", "Play all"
#              and "Show in folder", each row with its text
#   videos, music, pictures
#              the place chosen in the places menu: the title reads the library's name
set -u
case_name=$1 prog=$2 fixtures=$3 probe=$4
source "$(dirname "$0")/e2e_lib.sh"
# PLAYER_LIBRARY_KEEP=DIR keeps the shots and traces there.
scratch PLAYER_LIBRARY_KEEP

# A fresh home without first-run hints or the rating prompt; its three
# libraries hold fixture files (3 videos, 3 pieces of music, 2 pictures).
fresh_home '{"gestureHintShowed":1,"HideInst":1,"flagHinted":136}'
mkdir -p "$VORELPLAYER_HOME/roaming" "$VORELPLAYER_HOME/Videos" "$VORELPLAYER_HOME/Music" "$VORELPLAYER_HOME/Pictures"
printf '{"rc":10}' > "$VORELPLAYER_HOME/roaming/rmglobal.jss"
cp "$fixtures/blocks.mp4" "$fixtures/quad10.mp4" "$fixtures/blocks.mkv" "$VORELPLAYER_HOME/Videos/"
cp "$fixtures/bursts.flac" "$fixtures/tone.flac" "$fixtures/song_id3.mp3" "$VORELPLAYER_HOME/Music/"
cp "$fixtures/image.png" "$fixtures/image.jpg" "$VORELPLAYER_HOME/Pictures/"

# run NAME INPUT: one start on a 1280x800 screen, trace in NAME.trace; the
# script closes the window itself (--quit-after only bounds a stuck run).
run() {
  local name=$1 input=$2
  trace="$work/$name.trace"
  VORELPLAYER_TRACE="$trace" timeout 150 "$xvfb_run" -s "-screen 0 1280x800x24" "$prog" --quit-after 100 \
    --audio-out null --input "$input" > "$work/$name.out" 2>&1
  local rc=$?
  ((rc == 0)) || { cat "$work/$name.out"; fail "$name: the program ended with $rc"; }
}
bright() { python3 "$probe" "$@" | tail -1; }
shot() { [[ -s "$1" ]] || fail "no shot $1"; }
# rows PNG X0 X1 Y...: each row (18 pixels high about Y) between X0 and X1 holds text.
rows() {
  local png=$1 x0=$2 x1=$3 y
  shift 3
  shot "$png"
  for y in "$@"; do
    (($(bright "$png" bright "$x0" $((y - 9)) "$x1" $((y + 9))) > 30)) || fail "no text in the row at $y of $(basename "$png")"
  done
}

# Once the bars are up: the Open button, then "Media library"; the library opens
# on the Music folder and lists its three files.
open="0 wait commandbar: main; 0.3 click 62,667; 0.3 wait command: 1; 0.6 click 640,360; 0.6 wait library: item 2:"

case "$case_name" in
sort | options | item)
  # The menu's rows (27 pixels apart) and the first place below it, which is
  # empty; the menus of the header's buttons hang below them, the item menu
  # from the point of the right click (on the first tile).
  case $case_name in
  sort) click="531,20" x0=458 x1=606 entries=8 ;;
  options) click="571,20" x0=457 x1=687 entries=4 ;;
  item) click="right+80,110" x0=85 x1=207 entries=3 ;;
  esac
  first=$([[ $case_name == item ]] && echo 128 || echo 62)
  run "$case_name" "$open; 1 click $click; 1 wait library: $case_name menu shown; 1.3 shot $work/menu.png; 1.8 close"
  has "library: $case_name menu shown, $entries entries"
  ys=()
  for ((i = 0; i < entries; ++i)); do ys+=($((first + 27 * i))); done
  rows "$work/menu.png" "$x0" "$x1" "${ys[@]}"
  below=$((first + 27 * entries))
  (($(bright "$work/menu.png" bright "$x0" $((below - 9)) "$x1" $((below + 9))) == 0)) ||
    fail "the $case_name menu has more than $entries rows"
  ;;
videos | music | pictures)
  # The places menu's rows: Videos, Music, Pictures; the title and the trace
  # name the place chosen.
  declare -A row=([videos]=75 [music]=111 [pictures]=147) name=([videos]=Videos [music]=Music [pictures]=Pictures)
  declare -A count=([videos]=3 [music]=3 [pictures]=2)
  run "$case_name" "$open; 1 click 19,20; 1 wait library: places menu shown; 1.3 click 80,${row[$case_name]};
    1.3 wait lists ${count[$case_name]} items; 1.6 shot $work/title.png; 2.1 close"
  has "library: \"${name[$case_name]}\" lists ${count[$case_name]} items"
  shot "$work/title.png"
  (($(bright "$work/title.png" bright 126 2 260 21) > 100)) || fail "no title is drawn"
  ;;
*)
  echo "unknown case $case_name"
  exit 2
  ;;
esac
echo "ok: $case_name"
