#!/usr/bin/env bash
# The visualiser in the program's window (Xvfb, no sound out), driven as a user
# would: music plays, the analysed frames reach the stage and light the scene.
# usage: player_visualiser.sh CASE PROGRAM FIXTURES PNG_PROBE [FW_DEMO]
#   feed     bursts.flac: from 2 s on the scene area is lit and changes from
#            shot to shot; with the visualiser off it stays black; the trace
#            counts the analysed frames applied
#   styles   key E three times: three different built-in styles, each drawing
#   presets  every "Kaleido FW" and "X - FW" step loads its preset and draws
#   ink      every "Ink FX" step shows its sample painting
#   round    a firework's particles are round-edged (corners dimmer than centre)
#   picture  the picture firework over a song's cover gathers into its picture
#   first    a picture firework launched before the scene's first frame forms
#   tiles    with "Ink FX" on the glass tiles drift beside the painting
#   title    "eqvTfMode" 2: the custom title forms as particles across the scene
# An X server of its own for each start (parallel checks never share one).
xvfb_run="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/../shell/xvfb_run.sh"
set -u
case_name=$1 prog=$2 fixtures=$3 probe=$4 fwdemo=${5:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap '[[ -n "${VP_KEEP_SHOTS:-}" ]] && cp "$work"/*.png "$work"/*.txt "$VP_KEEP_SHOTS"/ 2>/dev/null; rm -rf "$work"' EXIT
export SDL_AUDIODRIVER=dummy VORELPLAYER_UPNP_IF=none VORELPLAYER_MPRIS=0
if command -v Xvfb >/dev/null; then
  export SDL_VIDEODRIVER=x11
  xrun=("$xvfb_run" -s "-screen 0 1280x720x24")
else
  export SDL_VIDEODRIVER=offscreen
  xrun=()
fi
music="$fixtures/bursts.flac"
# The scene area of the 960 x 540 window: below the title, above the seek bar;
# the secondary panel's box at the top right is left out.
area=(0 40 960 440)
panel=(690 40 960 240)
# The notice box at the top centre (a step notice such as "X - FW:  1 / 5"):
# its text is no part of the scene.
notice=(300 40 660 90)

fail() {
  echo "FAIL: $*"
  for t in "$work"/*.txt; do
    echo "--- $t"
    grep -v "store:" "$t" | tail -40
  done
  exit 1
}
# run NAME SECONDS SETTINGS [ARGS...]: one start with fresh folders, its trace
# in NAME.txt and its last frame in NAME.png.
run() {
  local name=$1 seconds=$2 settings=$3
  shift 3
  rm -rf "$work/home" "$work/run"
  mkdir -p "$work/home/local" "$work/run"
  chmod 700 "$work/run"
  printf '{"gestureHintShowed":1,"HideInst":1%s}' "$settings" > "$work/home/local/lcglobal.jss"
  VORELPLAYER_HOME="$work/home" XDG_RUNTIME_DIR="$work/run" VORELPLAYER_TRACE=1 \
    "${xrun[@]}" "$prog" --audio-out null --quit-after "$seconds" --window-snapshot "$work/$name.png" "$@" \
    > "$work/$name.txt" 2>&1 || fail "the $name run ended with $?"
  [[ -s "$work/$name.png" ]] || fail "the $name run wrote no snapshot"
}
# pixels PNG: the scene area's lit pixels (a channel above 64), the panel and
# the notice box left out;
# pixels PNG OTHER: those that differ from the other shot by more than 48 in a channel.
pixels() {
  python3 - "$probe" "${area[@]}" "${panel[@]}" "${notice[@]}" "$@" <<'PY'
import sys, types
# The probe's PNG reader, without running its command line.
source = open(sys.argv[1]).read()
probe = types.SimpleNamespace()
exec(source[:source.index("def main")], probe.__dict__)
x0, y0, x1, y1, px0, py0, px1, py1, nx0, ny0, nx1, ny1 = map(int, sys.argv[2:14])
_, _, ca, a = probe.read_png(sys.argv[14])
b = cb = None
if len(sys.argv) > 15:
    _, _, cb, b = probe.read_png(sys.argv[15])
n = 0
for y in range(y0, y1):
    for x in range(x0, x1):
        if (px0 <= x < px1 and py0 <= y < py1) or (nx0 <= x < nx1 and ny0 <= y < ny1):
            continue
        pa = a[y][x * ca:x * ca + 3]
        if b is None:
            n += max(pa) > 64
        else:
            pb = b[y][x * cb:x * cb + 3]
            n += any(abs(pa[k] - pb[k]) > 48 for k in range(3))
print(n)
PY
}
lit() { pixels "$work/$1.png"; }
changed() { pixels "$work/$1.png" "$work/$2.png"; }
applied() { sed -n 's/.*visualiser: \([0-9]*\) analysed frames applied.*/\1/p' "$work/$1.txt"; }

# The music is analysed and drawn, then "More..." opens the effect buttons.
more="0.5 wait first analysed frame applied; 0.8 click 743,210; 0.8 wait more effects shown"

case "$case_name" in
feed)
  run off 6 ',"disableEQV":1' "$music"
  dark=$(lit off)
  ((dark < 50)) || fail "the scene is lit with the visualiser off ($dark pixels)"
  [[ -z "$(applied off)" ]] || fail "frames were applied with the visualiser off"
  prev=""
  for s in 5 6 7; do
    # The window closes s - 3 seconds after the tenth analysed frame reached the stage.
    run "on$s" 60 "" "$music" --input "0 wait first analysed frame applied; 0 wait tenth analysed frame applied; $((s - 3)) close"
    n=$(lit "on$s")
    ((n > dark + 400)) || fail "the shot at $s s lights $n pixels of the scene against $dark with the visualiser off"
    fed=$(applied "on$s")
    [[ -n "$fed" && "$fed" -ge 10 ]] || fail "the $s s run applied ${fed:-no} analysed frames"
    if [[ -n "$prev" ]]; then
      d=$(changed "$prev" "on$s")
      ((d > 200)) || fail "the shots of $prev and on$s differ in $d pixels only"
    fi
    prev="on$s"
    echo "shot at $s s: $n lit pixels, $fed analysed frames applied"
  done
  ;;
styles)
  seen=()
  for presses in 1 2 3; do
    keys=""
    # Each press once the one before has shown its notice.
    for ((k = 1; k <= presses; ++k)); do keys+="$k key E; $k wait notice: Built-in EQV - ; "; done
    run "e$presses" 60 "" "$music" --input "0 wait first analysed frame applied; ${keys}$((presses + 2)) close"
    notices=$(grep -c "notice: Built-in EQV - " "$work/e$presses.txt")
    ((notices == presses)) || fail "$presses presses of E gave $notices style notices"
    style=$(grep "notice: Built-in EQV - " "$work/e$presses.txt" | tail -1 | sed 's/.*Built-in EQV - \([0-9]*\) !.*/\1/')
    for s in "${seen[@]}"; do [[ "$s" != "$style" ]] || fail "press $presses gave style $style again"; done
    seen+=("$style")
    n=$(lit "e$presses")
    ((n > 400)) || fail "style $style lights $n pixels of the scene only"
    echo "press $presses: built-in style $style, $n lit pixels"
  done
  ;;
presets)
  # "More..." opens the effect buttons; each step of a button loads the preset of
  # its new index (the first press of a button gives index 1) and the scene draws it.
  panel=(680 40 960 270)
  for row in "Kaleido FW:818:kldfw:3" "X - FW:910:eqvxfw:5"; do
    IFS=: read -r label x file count <<< "$row"
    steps="$more"
    for ((presses = 1; presses <= count; ++presses)); do
      index=$((presses % count))
      t=$((3 * presses))
      steps+="; $t click $x,210; $t wait style preset eqv/$file$index.eqvdat loaded"
      steps+="; $((t + 1)).5 shot $work/$file$presses.png; $((t + 2)).7 shot $work/$file$presses-b.png"
    done
    run "$file" 60 "" "$music" --input "$steps; $((3 * count + 3)) close"
    grep "notice: $label: \|stage: style preset" "$work/$file.txt" | sed 's/^\$ *[0-9]*\[ *[0-9]*\] //'
    ! grep -q "style preset .* cannot be read" "$work/$file.txt" || fail "a preset of $label cannot be read"
    for ((presses = 1; presses <= count; ++presses)); do
      index=$((presses % count))
      [[ -s "$work/$file$presses.png" && -s "$work/$file$presses-b.png" ]] || fail "no shots after $presses presses of $label"
      grep -q "notice: $label:  $((index + 1)) / $count" "$work/$file.txt" ||
        fail "$presses presses of $label did not show step $((index + 1)) / $count"
      # Fireworks come and go with the music: the brighter of two shots.
      n=$(pixels "$work/$file$presses.png")
      m=$(pixels "$work/$file$presses-b.png")
      ((m > n)) && n=$m
      # Outside the notice a black scene lights next to nothing; small sparks a few hundred.
      ((n > 150)) || fail "$file$index.eqvdat lights $n pixels of the scene only (the notice left out)"
      echo "$label step $((index + 1)) / $count: $file$index.eqvdat loaded, $n lit pixels"
    done
    loaded=$(grep -c "stage: style preset eqv/.*eqvdat loaded" "$work/$file.txt")
    ((loaded == count)) || fail "$count presses of $label loaded $loaded presets"
  done
  ;;
ink)
  # "Ink FX" works from the start: each press shows the next sample painting.
  steps="$more"
  for presses in 1 2 3; do
    index=$((presses % 3))
    t=$((2 * presses))
    steps+="; $t click 727,210; $t wait sample$index.sdsave shown; $((t + 1)).5 shot $work/ink$presses.png"
  done
  run ink 60 "" "$music" --input "$steps; 8 close"
  for presses in 1 2 3; do
    index=$((presses % 3))
    [[ -s "$work/ink$presses.png" ]] || fail "no shot after $presses presses of Ink FX"
    grep -q "notice: Ink FX:  $((index + 1)) / 3" "$work/ink.txt" || fail "$presses presses of Ink FX showed no step $((index + 1))"
    n=$(pixels "$work/ink$presses.png")
    ((n > 400)) || fail "sample$index.sdsave lights $n pixels of the scene only"
    echo "Ink FX step $((index + 1)) / 3: sample$index.sdsave shown, $n lit pixels"
  done
  ;;
tiles)
  # The glass tiles drift beside the ink painting (the centred square of the
  # scene). A tile shows the canvas, mostly clear, so one may pass unseen: of
  # four pairs of shots 3 s apart, one at least differs in the strips left and
  # right of the painting (without the tiles' motion every pair is the same).
  steps="$more; 2 click 727,210; 2 wait sample1.sdsave shown"
  for t in 3 4 5 6 7 8 9; do steps+="; $t shot $work/tiles$t.png"; done
  run tiles 60 "" "$music" --input "$steps; 10 close"
  best=0
  for t in 3 4 5 6; do
    [[ -s "$work/tiles$t.png" && -s "$work/tiles$((t + 3)).png" ]] || fail "no shots of the ink mode at $t s"
    area=(0 60 200 420)
    left=$(changed "tiles$t" "tiles$((t + 3))")
    area=(760 60 960 420)
    right=$(changed "tiles$t" "tiles$((t + 3))")
    echo "the strips beside the painting from $t s to $((t + 3)) s: $left + $right pixels changed"
    ((left + right > best)) && best=$((left + right))
  done
  ((best > 200)) || fail "the strips beside the painting changed in $best pixels at most in 3 s"
  ;;


title)
  # The custom title as a firework: its near-white particles (the bars of the
  # visualiser are coloured) gather across the middle band of the scene.
  run title 60 ',"eqvTfMode":2,"eqvPfFreq":300' "$fixtures/bursts_cover.flac" \
    --input "0.5 wait first frame cleared; 0.5 wait title firework of; 0.5 wait columns launched; 0.5 shot $work/title1.png; 1.5 shot $work/title2.png; 2.5 shot $work/title3.png; 3 close"
  [[ -s "$work/title1.png" && -s "$work/title2.png" && -s "$work/title3.png" ]] || fail "no shots of the title firework"
  grep -q "title firework of" "$work/title.txt" || fail "no title firework was made"
  # Four columns across the band, each with the text's white in one of the
  # shots (the text forms from left to right and its left part flies on first):
  # it spans the scene.
  counts=$(python3 - "$probe" "$work"/title[123].png <<'PY'
import sys, types
source = open(sys.argv[1]).read()
probe = types.SimpleNamespace()
exec(source[:source.index("def main")], probe.__dict__)
best = [0, 0, 0, 0]
for path in sys.argv[2:]:
    _, _, c, rows = probe.read_png(path)
    for k, x0 in enumerate((120, 300, 480, 660)):
        n = sum(min(rows[y][x * c:x * c + 3]) > 200 for y in range(200, 300) for x in range(x0, x0 + 180))
        best[k] = max(best[k], n)
print(" ".join(map(str, best)))
PY
  )
  for n in $counts; do
    ((n > 300)) || fail "the middle band holds the title's white in columns of $counts pixels only"
  done
  echo "the title's particles across the middle band: $counts near-white pixels in four columns"
  ;;

round)
  # shape FILE: "blobs N round M" of its particles; at least 5, nine in ten round.
  shape() {
    local r
    r=$(python3 "$here/particle_shape.py" "$probe" "$@") || fail "particle_shape.py failed on $1"
    local blobs round
    read -r _ blobs _ round <<< "$r"
    ((blobs >= 5 && round * 10 >= blobs * 9)) || fail "$1: $r (square particles)"
    echo "$1: $r"
  }
  if [[ -n "$fwdemo" ]]; then
    mkdir -p "$work/fw"
    "$fwdemo" --size 480x360 --frames 30 --every 30 --launch 8@140,180 --launch 8@340,180 --launch 20@240,120 --out "$work/fw" > "$work/fw.txt" 2>&1 ||
      fail "fw-demo ended with $?"
    shape "$work/fw/frame-0030.png"
  fi
  # Key fireworks over the music, pressed up to the end so fresh ones are in the last frame.
  run keys 7 "" "$music" --input "4 key A; 4.4 key A; 4.8 key A; 5.2 key A; 5.6 key A; 6 key A; 6.4 key A"
  shape "$work/keys.png" "${area[@]}"
  ;;
picture)
  # white PNG BOX: the near-white pixels (every channel above 190) inside X Y W H.
  white() {
    python3 - "$probe" "$@" <<'PY'
import sys, types
source = open(sys.argv[1]).read()
probe = types.SimpleNamespace()
exec(source[:source.index("def main")], probe.__dict__)
w, h, c, rows = probe.read_png(sys.argv[2])
x0, y0, bw, bh = (int(float(v)) for v in sys.argv[3:7])
# The secondary panel's box (690,40 to 960,240) hides what lies under it: left out.
n = seen = 0
for y in range(max(y0, 0), min(y0 + bh, h)):
    for x in range(max(x0, 0), min(x0 + bw, w)):
        if 690 <= x and 40 <= y < 240:
            continue
        seen += 1
        n += min(rows[y][x * c:x * c + 3]) > 190
print(n, seen)
PY
  }
  # One launch every 10 s, the one after the scene's first frame (the case "first"
  # checks the one before it); a shot as it starts (its particles far away), one when it has formed.
  run pic 60 ',"eqvPfFreq":300' "$fixtures/bursts_cover.flac" \
    --input "0.5 wait first frame cleared; 0.6 wait picture firework of; 0.9 shot $work/early.png; 5 shot $work/formed.png; 5.5 close"
  box=$(sed -n '/first frame cleared/,$p' "$work/pic.txt" | grep -o "picture firework of [0-9]* particles gathers at .*" |
    head -1 | sed 's/.*gathers at //; s/[,x]/ /g')
  [[ -n "$box" ]] || fail "no picture firework was launched"
  read -r bx by bw bh <<< "$box"
  read -r early seen < <(white "$work/early.png" "$bx" "$by" "$bw" "$bh")
  read -r formed _ < <(white "$work/formed.png" "$bx" "$by" "$bw" "$bh")
  # A thousand more for a rectangle in the open, less for one mostly under the panel.
  need=$((1000 * seen / (bw * bh)))
  ((need < 150)) && need=150
  ((formed > early + need)) || fail "the picture did not form at $box: $formed white pixels against $early as it started (of $seen seen)"
  echo "the picture formed at $box: $formed white pixels against $early as it started"
  ;;
first)
  # The first picture firework goes out as the song starts, before the scene has
  # drawn its first frame; it forms all the same. The next is 10 s later.
  white() {
    python3 - "$probe" "$@" <<'PY'
import sys, types
source = open(sys.argv[1]).read()
probe = types.SimpleNamespace()
exec(source[:source.index("def main")], probe.__dict__)
w, h, c, rows = probe.read_png(sys.argv[2])
x0, y0, bw, bh = (int(float(v)) for v in sys.argv[3:7])
n = seen = 0
for y in range(max(y0, 0), min(y0 + bh, h)):
    for x in range(max(x0, 0), min(x0 + bw, w)):
        if 690 <= x and 40 <= y < 240:
            continue
        seen += 1
        n += min(rows[y][x * c:x * c + 3]) > 190
print(n, seen)
PY
  }
  # The picture gathers at a random place; where most of it would lie under the side
  # panel the shots cannot tell whether it formed, so the song starts again (a new place).
  for attempt in 1 2 3 4 5 6 7 8; do
    run first 60 ',"eqvPfFreq":300' "$fixtures/bursts_cover.flac" \
      --input "0 wait first frame cleared; 0.2 shot $work/early.png; 5 shot $work/formed.png; 5.5 close"
    launch=$(grep -n "picture firework of" "$work/first.txt" | head -1 | cut -d: -f1)
    cleared=$(grep -n "first frame cleared" "$work/first.txt" | head -1 | cut -d: -f1)
    [[ -n "$launch" && -n "$cleared" ]] || fail "no picture firework or no first frame was traced"
    box=$(sed -n "${launch}p" "$work/first.txt" | grep -o "gathers at .*" | tr -d '\r' | sed 's/gathers at //; s/[,x]/ /g')
    read -r bx by bw bh <<< "$box"
    read -r early seen < <(white "$work/early.png" "$bx" "$by" "$bw" "$bh")
    read -r formed _ < <(white "$work/formed.png" "$bx" "$by" "$bw" "$bh")
    # A slow start can draw the first frame before the song's first firework: that run
    # does not show the case either.
    ((launch < cleared && 2 * seen >= bw * bh)) && break
    echo "run $attempt: the picture gathers at $box (trace line $launch, first frame at line $cleared); once more"
  done
  # Whether the sound reaches the analyser before the render thread draws its
  # first frame is the machine's doing: when no run shows the case, nothing was
  # checked, and the check says so as a skip rather than a pass or a failure.
  if ((launch >= cleared)); then
    echo "SKIP: the first picture firework went out after the scene's first frame in eight runs"
    exit 77
  fi
  ((2 * seen >= bw * bh)) || fail "eight runs put the picture under the side panel"
  need=$((1000 * seen / (bw * bh)))
  ((need < 150)) && need=150
  ((formed > early + need)) || fail "the picture launched before the first frame did not form at $box: $formed white pixels against $early"
  echo "the picture launched before the first frame formed at $box: $formed white pixels against $early as it started"
  ;;
*)
  echo "unknown case $case_name"
  exit 2
  ;;
esac
echo "ok: $case_name"
