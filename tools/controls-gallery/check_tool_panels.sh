#!/bin/sh
# The tool box and the sleep-timer dialog in a window: the tool box's margin
# and page messages; the timer's texts in a fixed time zone and the minutes
# its OK button hands to the page.
# usage: check_tool_panels.sh CONTROLS-GALLERY
set -eu
gallery=$1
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
VORELPLAYER_HOME=$home "$gallery" --page toolbox --size 800x500 | grep -qx 'toolbox: margin 0 0 0 0' || fail "small window"
printf 'ok\n' > "$home/ok.txt"
out=$(TZ=Asia/Tokyo VORELPLAYER_HOME=$home "$gallery" --page timer --minutes 1500 --script "$home/ok.txt")
echo "$out"
echo "$out" | grep -Eqx 'timer: "1500 minute\(s\) = 25:00:00" "Stop at [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"' \
  || fail "timer line"
echo "$out" | grep -qx 'message: SetPlaybackTimer 1 1500' || fail "no SetPlaybackTimer"
if VORELPLAYER_HOME=$home "$gallery" --page timer 2>/dev/null; then fail "a timer without minutes accepted"; fi
if VORELPLAYER_HOME=$home "$gallery" --page toolbox --bogus 2>/dev/null; then fail "unknown option accepted"; fi
# 2 s of 25 fps frames at 2 pictures a second: four 320x180 pictures.
out=$(VORELPLAYER_HOME=$home "$gallery" --page capture --rate 2)
echo "$out"
echo "$out" | grep -qx 'captured: 4' || fail "not four pictures"
[ "$(echo "$out" | grep -c '^status: Snapshot captured: cSnapshot[0-9]*\.png$')" = 4 ] || fail "status lines"
[ "$(ls "$home/Pictures/Snapshots of Videos" | grep -c '^cSnapshot.*\.png$')" = 4 ] || fail "not four files"
out=$(VORELPLAYER_HOME=$home "$gallery" --page capture --rate 0)
echo "$out" | grep -qx 'captured: 0' || fail "rate 0 captured"
echo "check_tool_panels: ok"
