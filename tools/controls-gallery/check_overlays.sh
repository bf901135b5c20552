#!/usr/bin/env bash
# The overlays page over the fixture subs.mkv: the track lists, the decoder
# header as each decoding road names it, the preview's size and a snapshot.
set -euo pipefail
gallery=$1 media=$2
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export VORELPLAYER_HOME=$home SDL_VIDEODRIVER=${SDL_VIDEODRIVER:-offscreen} SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
out=$("$gallery" --page overlays --media "$media" --size 1280x720 --snapshot "$home/out.png")
echo "$out"
grep -qx 'tracks: subtitle items 3 audio items 1' <<<"$out"
grep -qx $'Video Decoder:\tHardware/System' <<<"$out"
grep -qx $'Audio Decoder:\tHardware/System' <<<"$out"
grep -qx 'preview: 256 x 144' <<<"$out"
[[ -s $home/out.png ]]
soft=$("$gallery" --page overlays --media "$media" --soft-decode)
grep -qx $'Video Decoder:\tFFmpeg' <<<"$soft"
grep -qx $'Audio Decoder:\tFFmpeg' <<<"$soft"
system=$("$gallery" --page overlays --media "$media" --system-decoder)
[[ $(grep -cx $'\\(Video\\|Audio\\) Decoder:\tSystem/Hardware' <<<"$system") == 2 ]]
if "$gallery" --page overlays --media "$home/missing.mkv" 2>"$home/err"; then exit 1; fi
grep -q 'missing.mkv: no such file' "$home/err"
echo ok
