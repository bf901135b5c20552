#!/bin/sh
# driver-gallery end to end: every scene listed with its size, the frames shown
# in a window, and a second run writing the same files.
set -eu
tool=$1
dir=$2
rm -rf "$dir" && mkdir -p "$dir"
"$tool" --out "$dir/a" --window > "$dir/a.txt"
"$tool" --out "$dir/b" > "$dir/b.txt"
cat > "$dir/want.txt" <<END
techniques.png 256 x 40
lit-cube.png 240 x 100
lightmap.png 136 x 72
blends.png 256 x 40
primitives.png 220 x 76
clip.png 208 x 72
premultiplied.png 136 x 72
tiled3x3-512.png 512 x 512
tiled3x3-256.png 256 x 256
outlines.png 240 x 80
END
{ cat "$dir/want.txt"; echo "window: 10 frames shown"; } | diff - "$dir/a.txt"
diff "$dir/want.txt" "$dir/b.txt"
for f in "$dir"/a/*.png; do cmp "$f" "$dir/b/$(basename "$f")"; done
echo "driver-gallery: 10 scenes, two runs identical"
