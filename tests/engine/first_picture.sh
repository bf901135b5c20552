#!/usr/bin/env bash
# The picture firework launched before the stage has drawn anything: the
# launch is queued before the first frame and taken in that frame's update,
# and the particles still gather into the picture.
# usage: first_picture.sh STAGE_SCRIPT PNG_PROBE
set -u
tool=$1 probe=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*"
  tail -40 "$work/out.txt"
  exit 1
}
mkdir -p "$work/home" "$work/early" "$work/formed"
# The same start twice: a shot as the particles fly in (frame 6) and one when
# the picture has formed (frame 300, 5 s of engine time).
for when in early formed; do
  frames=6
  [[ $when == formed ]] && frames=300
  cat > "$work/$when.script" <<END
size 640 360
feed active 1 fireworks 1
command SetFwImg 0
command LaunchImgFw
frames $frames
command snapshotlib
frames 2
END
  rm -rf "$work/home" && mkdir -p "$work/home"
  VORELPLAYER_TRACE=1 "$tool" "$work/$when.script" --home "$work/home" > "$work/out.txt" 2>&1 ||
    fail "stage-script ended with $?"
  cp "$work/home/local/screen.png" "$work/$when.png" 2>/dev/null || fail "the $when run wrote no screen.png"
  cp "$work/out.txt" "$work/$when.txt"
done
for when in early formed; do
  launch=$(grep -n "picture firework of" "$work/$when.txt" | head -1 | cut -d: -f1)
  first=$(grep -n "first frame cleared" "$work/$when.txt" | head -1 | cut -d: -f1)
  [[ -n "$launch" && -n "$first" ]] || fail "the $when run traced no launch or no first frame"
  ((launch < first)) || fail "the $when run launched the picture after the first frame (line $launch, first frame at $first)"
done
box=$(grep -o "picture firework of [0-9]* particles gathers at .*" "$work/formed.txt" | head -1 | tr -d '\r' | sed 's/.*gathers at //; s/[,x]/ /g')
read -r bx by bw bh <<< "$box"
# bright PNG: the pixels with a channel above 150 inside the box.
bright() {
  python3 - "$probe" "$1" "$bx" "$by" "$bw" "$bh" <<'PY'
import sys, types
source = open(sys.argv[1]).read()
probe = types.SimpleNamespace()
exec(source[:source.index("def main")], probe.__dict__)
w, h, c, rows = probe.read_png(sys.argv[2])
x0, y0, bw, bh = (int(float(v)) for v in sys.argv[3:7])
n = 0
for y in range(max(y0, 0), min(y0 + bh, h)):
    for x in range(max(x0, 0), min(x0 + bw, w)):
        n += max(rows[y][x * c:x * c + 3]) > 150
print(n)
PY
}
early=$(bright "$work/early.png")
formed=$(bright "$work/formed.png")
# The box is a quarter of the short side and more: the picture lights a good
# share of it once formed.
need=$((bw * bh / 8))
((formed > early + need)) || fail "the picture did not form at $box: $formed bright pixels against $early as it started"
echo "the picture launched before the first frame formed at $box: $formed bright pixels against $early as it started"
if [[ -n "${VP_KEEP_SHOTS:-}" ]]; then cp "$work"/*.png "$VP_KEEP_SHOTS"/; fi
echo "ok"
