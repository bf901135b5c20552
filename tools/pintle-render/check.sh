#!/bin/sh
# End to end: a stroke drawn with a package brush in a window (SDL offscreen)
# into a PNG and a one-stroke painting, which sdsave-dump then reads back.
set -eu
render=$1
dump=$2
assets=$3
dir=$4
rm -rf "$dir"
mkdir -p "$dir"
printf '[[40,200],[120,120],[200,200],[280,120],[360,200]]' >"$dir/points.json"
out=$("$render" --brush "$assets/res/ss/02_rainbow.xml" --points "$dir/points.json" --shape 1 \
  --colour FF20C0FF --size 400x300 --sdsave "$dir/one.sdsave" -o "$dir/stroke.png")
echo "$out"
echo "$out" | grep -q '^dabs [0-9][0-9]* length 452\.5$'
test -s "$dir/stroke.png"
head -c 8 "$dir/stroke.png" | od -An -c | grep -q 'P   N   G'
dumped=$("$dump" "$dir/one.sdsave" --points)
echo "$dumped"
echo "$dumped" | grep -qx 'painting version 256 strokes 1 points 5 texts 0 images 0 canvas 400x300 animated 0'
echo "$dumped" | grep -qx 'stroke 0 shape 1 pid 12 points 5 colour FF20C0FF text 0 image 0 at 40,200 120,120 200,200 280,120 360,200'
# A kaleidoscope and a wrapped stroke draw as well.
"$render" --brush "$assets/res/ss/03_pulse.xml" --points "$dir/points.json" --kaleido 6 -o "$dir/k.png" >/dev/null
"$render" --brush "$assets/res/ss/04_profile.xml" --points "$dir/points.json" --wrap --size 256x256 -o "$dir/w.png" >/dev/null
# The usage's own example draws its stroke: the lines after "example" run as given.
mkdir -p "$dir/example"
"$render" --help | sed -n '/^example/,$p' | sed '1d; s/^ *//' |
  sed "s|^pintle-render |'$render' |" >"$dir/example/run.sh"
test "$(wc -l <"$dir/example/run.sh")" -eq 2
(cd "$dir/example" && sh ./run.sh >/dev/null)
lit=$(python3 "$(dirname "$0")/../page-sim/png_probe.py" "$dir/example/stroke.png" bright 0 0 511 511)
echo "example: $lit light pixels"
test "$lit" -gt 1000
# A file that is no painting is refused in words.
printf 'not a painting at all, and long enough to hold a header of a painting file............................................................................' >"$dir/bad.sdsave"
if "$dump" "$dir/bad.sdsave" 2>"$dir/err.txt"; then exit 1; fi
grep -q '^sdsave-dump: .*bad.sdsave: not a painting' "$dir/err.txt"
echo ok
