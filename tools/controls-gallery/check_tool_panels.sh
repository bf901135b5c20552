#!/bin/sh
# The tool panels in a window: the tool box's margin and page messages; the
# timer's texts in a fixed time zone and the minutes its OK button hands to the
# page; the frame capture through the player and the video effect; the
# secondary panel's stage commands and notices.
# usage: check_tool_panels.sh CONTROLS-GALLERY CLIP.MP4
set -eu
gallery=$1
clip=$2
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
fail() { echo "check_tool_panels: $1" >&2; exit 1; }
out=$(VORELPLAYER_HOME=$home "$gallery" --page toolbox --snapshot "$home/toolbox.png")
echo "$out"
echo "$out" | grep -qx 'toolbox: margin 0 0 0 165' || fail "tool box margin"
echo "$out" | grep -qx 'message: RepeatSeg 1 0' || fail "no RepeatSeg"
echo "$out" | grep -qx 'message: PlaybackTimer 1 0' || fail "no PlaybackTimer"
echo "$out" | grep -qx 'message: CaptureFrames 0 0' || fail "no CaptureFrames"
echo "$out" | grep -qx 'toolbox: hidden' || fail "the tool box stayed open"
[ -s "$home/toolbox.png" ] || fail "no snapshot"
# The card stays above the command bars in a small window; a window too low for that puts it as high as it goes.
VORELPLAYER_HOME=$home "$gallery" --page toolbox --size 800x500 | grep -qx 'toolbox: margin 0 0 0 165' || fail "small window"
low=$(VORELPLAYER_HOME=$home "$gallery" --page toolbox --size 800x200 | sed -n 's/^toolbox: margin 0 0 0 //p')
[ -n "$low" ] && awk -v m="$low" 'BEGIN { exit !(m >= 0 && m < 165) }' || fail "low window: margin $low"
printf 'ok\n' > "$home/ok.txt"
out=$(TZ=Asia/Tokyo VORELPLAYER_HOME=$home "$gallery" --page timer --minutes 1500 --script "$home/ok.txt")
echo "$out"
echo "$out" | grep -Eqx 'timer: "1500 minute\(s\) = 25:00:00" "Stop at [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"' \
  || fail "timer line"
echo "$out" | grep -qx 'message: SetPlaybackTimer 1 1500' || fail "no SetPlaybackTimer"
if VORELPLAYER_HOME=$home "$gallery" --page timer 2>/dev/null; then fail "a timer without minutes accepted"; fi
if VORELPLAYER_HOME=$home "$gallery" --page toolbox --bogus 2>/dev/null; then fail "unknown option accepted"; fi
# The clip (2 s of 25 fps) through the player at 2 pictures a second: four 320x180 pictures.
out=$(VORELPLAYER_HOME=$home "$gallery" --page capture --media "$clip" --rate 2)
echo "$out"
echo "$out" | grep -qx 'captured: 4' || fail "not four pictures"
[ "$(echo "$out" | grep -c '^status: Snapshot captured: cSnapshot[0-9]*\.png$')" = 4 ] || fail "status lines"
dir="$home/Pictures/Snapshots of Videos"
[ "$(ls "$dir" | grep -c '^cSnapshot.*\.png$')" = 4 ] || fail "not four files"
for f in "$dir"/*.png; do
  size=$(od -An -tu1 -j16 -N8 "$f" | tr -s ' ' | sed 's/^ //')
  [ "$size" = "0 0 1 64 0 0 0 180" ] || fail "$f is not 320x180 ($size)"
done
rm -rf "$dir"
out=$(VORELPLAYER_HOME=$home "$gallery" --page capture --rate 0)
echo "$out" | grep -qx 'captured: 0' || fail "rate 0 captured"
printf 'next\nnext\nnext\nxfw\n' > "$home/secondary.txt"
out=$(VORELPLAYER_HOME=$home "$gallery" --page secondary --script "$home/secondary.txt")
echo "$out"
[ "$(echo "$out" | grep '^notice: Built-in' | tr '\n' '|')" = \
  'notice: Built-in EQV - 01 !|notice: Built-in EQV - 02 !|notice: Built-in EQV - 00 !|' ] || fail "style notices"
echo "$out" | grep -qx 'notice: X - FW:  2 / 5' || fail "no X-firework notice"
echo "$out" | grep -qx 'stage: ShowXFwStyle 1 0' || fail "no X-firework command"
[ "$(echo "$out" | grep -c '^stage: InkFX 0 0$')" = 4 ] || fail "InkFX commands"
echo "check_tool_panels: ok"
