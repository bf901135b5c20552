#!/bin/sh
# End to end: two freehand strokes and a line scripted as pointer events on a
# canvas in a window (SDL offscreen), written as a painting, read back into a
# fresh canvas and compared pixel for pixel.
set -eu
replay=$1
dir=$2
rm -rf "$dir"
mkdir -p "$dir"
cat >"$dir/events.txt" <<'END'
# a wave across the canvas
brush 0 8 builtin 3
press 200 200
move 230 170
move 260 150
frame
move 300 170
move 340 210
frame
move 380 240
move 420 220
release 440 200
frame
# a loop lower down, with the default brush
brush 0 25 builtin 0
press 250 380
move 300 340
move 350 350
frame
move 380 400
move 330 440
move 270 430
release 250 390
frame 2
END
out=$("$replay" "$dir/events.txt" --size 800x600 --out "$dir/p.sdsave" --png "$dir/p.png" --shot "$dir/shot.png" --reload)
echo "$out"
echo "$out" | grep -qx 'strokes 2 points 15'
diff=$(echo "$out" | sed -n 's/^reload diff \([0-9]*\)$/\1/p')
test -n "$diff" && test "$diff" -le 1
head -c 8 "$dir/shot.png" | od -An -c | grep -q 'P   N   G'
test -s "$dir/p.png"
# A bad script is refused in words, naming the file and the line.
printf 'press 1 2\nfly 3 4\n' >"$dir/bad.txt"
if "$replay" "$dir/bad.txt" --out "$dir/x.sdsave" 2>"$dir/err.txt"; then exit 1; fi
grep -q "bad.txt: line 2: unknown event 'fly'" "$dir/err.txt"
echo ok
