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
#              drawn unlike the others; the sort menu's current entry wears the
#              accent background
#   narrowlib  the library docked in a wide window; a video picked in it fits
#              the window below 800 px wide: the library takes the whole width
#   display    (Xorg's dummy outputs) a second display brought up reaches the
#              page; the window moved onto a denser one gives it the new density
#   background a further window hidden reaches its own page; every window
#              hidden puts the program in the background, one shown brings it back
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
# accent PNG X0 X1 Y0 Y1 [Y0 Y1...]: for each row band, how many pixels of the box are the
# dark theme's accent (3A8EE6, each channel within 24); one number a line (one read of the PNG).
accent() {
  python3 - "$probe" "$@" << 'PY'
import sys
src = open(sys.argv[1]).read()
exec(src[:src.index("\ndef main")])  # read_png of the probe
w, h, ch, rows = read_png(sys.argv[2])
x0, x1 = int(sys.argv[3]), int(sys.argv[4])
bands = [int(v) for v in sys.argv[5:]]
for y0, y1 in zip(bands[::2], bands[1::2]):
    print(sum(1 for y in range(y0, y1) for x in range(x0, x1)
              if all(abs(rows[y][x * ch + c] - v) <= 24 for c, v in enumerate((0x3A, 0x8E, 0xE6)))))
PY
}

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
  # The sort menu's current entry (Default order, the first) wears the accent as its
  # background (the dark theme's 3A8EE6), the others none.
  bands=(52 72)
  for y in 89 116 143 170 197 224 251; do bands+=($((y - 10)) $((y + 10))); done
  mapfile -t counts < <(accent "$work/sort.png" 462 600 "${bands[@]}")
  echo "accent pixels of the sort entries, first the current one: ${counts[*]}"
  ((${#counts[@]} == 8)) || fail "the sort menu's rows could not be measured"
  ((counts[0] > 1500)) || fail "the current sort entry does not wear the accent"
  for ((i = 1; i < 8; ++i)); do
    ((counts[i] < 20)) || fail "sort entry $((i + 1)) wears the accent (${counts[i]} pixels)"
  done
  ;;
narrowlib)
  # The library opened in its docked column (Escape opens it with "ctrlBackKey" 1) in the
  # 1280x720 window; quad10.mp4 (640x360) picked in it fits the window to 640 wide, and
  # the library then takes the whole width.
  home "{$quiet,\"ctrlBackKey\":1,\"mlShowAll\":1}" 5
  mkdir -p "$VORELPLAYER_HOME/Music"
  cp "$fixtures/quad10.mp4" "$VORELPLAYER_HOME/Music/"
  run narrowlib 40 "0 wait commandbar: main; 1 key Escape; 1 wait page: media library shown; 1 wait library: item 0:;
    3 shot $work/docked.png; 3.5 click 72,106; 3.5 wait media opened; 6 shot $work/narrow.png; 6.5 close"
  shot "$work/docked.png"
  shot "$work/narrow.png"
  has "window: resize to 640 x 360 granted"
  # The library's close button, at the right end of its tool bar: in the docked column
  # at x 638..666, in the narrow window at the window's right edge (606..634) where
  # it is drawn alike (its light pixels in the same places).
  python3 - "$probe" "$work/docked.png" "$work/narrow.png" << 'PY' || fail "the library's close button is not at the narrow window's right edge"
import sys
src = open(sys.argv[1]).read()
exec(src[:src.index("\ndef main")])  # read_png of the probe
def light(png, x0):
    w, h, ch, rows = read_png(png)
    return {(x - x0, y) for y in range(6, 34) for x in range(x0, x0 + 28) if sum(rows[y][x * ch:x * ch + 3]) > 3 * 128}
docked, narrow = light(sys.argv[2], 638), light(sys.argv[3], 606)
alike = len(docked & narrow) / max(1, len(docked | narrow))
print(f"close button: {len(docked)} light pixels docked, {len(narrow)} narrow, {alike:.2f} alike")
sys.exit(len(docked) < 20 or alike < 0.8)
PY
  ;;
display)
  # On an X server whose outputs come and go (Xorg's dummy outputs): a second display
  # brought up while the program plays reaches the page (the display's contents
  # invalidated), and the window moved onto it (192 dpi: 800 px over 106 mm) gives
  # the page the new density.
  home "{$quiet,\"uiNoFitSize\":1}" 5
  trace="$work/display.trace"
  cat > "$work/display.sh" << 'EOF'
set -u
work=$1 prog=$2 file=$3
# 1024 px over 271 mm (96 dpi); the size takes effect with the next mode set. The
# server tells its clients of a changed output once it is asked for its outputs
# (xrandr -q: the screen's resources).
xrandr --output DUMMY0 --set WIDTH_MM 271 --set HEIGHT_MM 203 && xrandr --output DUMMY0 --mode 800x600 &&
  xrandr --output DUMMY0 --mode 1024x768 && xrandr -q > /dev/null || exit 3
# DUMMY1: 800 px over 106 mm (192 dpi), given its size while up, then off again.
xrandr --addmode DUMMY1 800x600 && xrandr --output DUMMY1 --mode 800x600 --right-of DUMMY0 &&
  xrandr --output DUMMY1 --set WIDTH_MM 106 --set HEIGHT_MM 79 && xrandr --output DUMMY1 --off &&
  xrandr -q > /dev/null || exit 3
VORELPLAYER_TRACE="$work/display.trace" "$prog" --quit-after 60 --audio-out null \
  --input "0 wait page: display density 192 dpi; 1 shot $work/dense.png; 1.5 close" "$file" > "$work/display.out" 2>&1 &
pid=$!
until_traced() {
  for ((i = 0; i < 900; ++i)); do grep -qF -- "$1" "$work/display.trace" 2> /dev/null && return 0; sleep 0.1; done
  echo "no '$1' in the trace"
  return 1
}
until_traced "page: media opened" || exit 4
xrandr --output DUMMY1 --mode 800x600 --right-of DUMMY0 && xrandr -q > /dev/null || exit 3
until_traced "page: display contents invalidated" || exit 4
# The window (at 0,0, 960 wide) moved wholly onto DUMMY1.
for w in $(xdotool search --pid "$pid" 2> /dev/null); do xdotool windowmove "$w" 1040 20; done
until_traced "page: display density 192 dpi" || exit 4
wait "$pid"
EOF
  timeout 150 "$(dirname "$0")/xorg_dummy_run.sh" bash "$work/display.sh" "$work" "$prog" "$fixtures/quad10.mp4"
  rc=$?
  ((rc == 77)) && exit 77
  ((rc == 0)) || { cat "$work/display.out" 2> /dev/null; fail "the display run ended with $rc"; }
  has "page: display contents invalidated"
  before "page: display density 192 dpi" | grep -q "page: display contents invalidated" ||
    fail "the window's move was told before the display came"
  shot "$work/dense.png"
  # The page draws on at the new density: quad10.mp4's red and white blocks.
  pixels "$work/dense.png" << 'PIX' || fail "the page draws no picture after the display change"
240 135 255 0 0
720 405 255 255 255
PIX
  ;;
background)
  # Two windows (a second start opens its file in a further view). Hiding the further
  # window reaches its page alone; hiding the main one too puts the program in the
  # background (stream source buffering off); showing one brings it back.
  home "{$quiet,\"uiNoFitSize\":1,\"uiMultiWin\":1}" 5
  trace="$work/background.trace"
  cat > "$work/background.sh" << 'EOF'
set -u
work=$1 prog=$2 first=$3 second=$4
"$prog" --quit-after 60 --audio-out null --input "0 wait page: leaving background; 1 shot $work/back.png; 1.5 close;
  2 window 2; 2.5 close" \
  "$first" > "$work/background.out" 2>&1 &
pid=$!
until_traced() {
  for ((i = 0; i < 900; ++i)); do grep -qF -- "$1" "$VORELPLAYER_TRACE" 2> /dev/null && return 0; sleep 0.1; done
  echo "no '$1' in the trace"
  return 1
}
until_traced "page: media opened" || exit 4
VORELPLAYER_TRACE="$work/second.trace" timeout 60 "$prog" "$second" > "$work/second.out" 2>&1 || exit 5
until_traced "a further view" || exit 4
until_traced "opened its media" || exit 4
sub=$(xdotool search --pid "$pid" --name "Sub window" | head -1)
main=$(xdotool search --pid "$pid" --onlyvisible --name "." | grep -vx "$sub" | head -1)
[[ -n "$sub" && -n "$main" ]] || { echo "windows: main '$main', further '$sub'"; exit 6; }
xdotool windowunmap "$sub"
until_traced "page: window hidden" || exit 4
# What the trace held then: the further page's line alone, no background yet.
{ grep -c "page: window hidden" "$VORELPLAYER_TRACE"; grep -c "page: entered background" "$VORELPLAYER_TRACE"; } > "$work/sub_hidden.txt"
xdotool windowunmap "$main"
until_traced "page: entered background" || exit 4
xdotool windowmap "$main"
wait "$pid"
EOF
  VORELPLAYER_TRACE="$trace" timeout 150 "$xvfb_run" -s "-screen 0 1280x800x24" \
    bash "$work/background.sh" "$work" "$prog" "$fixtures/blocks.mp4" "$fixtures/band43.mp4"
  rc=$?
  ((rc == 0)) || { cat "$work/background.out" 2> /dev/null; fail "the run ended with $rc"; }
  [[ "$(cat "$work/sub_hidden.txt")" == $'1\n0' ]] ||
    fail "hiding the further window gave (window hidden, background): $(cat "$work/sub_hidden.txt" | tr '\n' ' ')"
  has "page: entered background, stream source buffering off"
  after "page: entered background" | grep -q "page: leaving background, stream source buffering 0.3 s" ||
    fail "showing the main window did not bring the program back"
  # The main window draws blocks.mp4's picture again (below the middle: the art-font
  # panel that its subtitles open counts down over the middle for 3 s).
  shot "$work/back.png"
  (($(python3 "$probe" "$work/back.png" pixel 480 420 | awk '{ print $1 + $2 + $3 }') > 200)) ||
    fail "the main window is dark after it came back"
  ;;
*)
  echo "unknown case $case_name"
  exit 2
  ;;
esac
echo "ok: $case_name"
