#!/usr/bin/env bash
# The editor on a fresh home, then cbar-dump of what it saved.
set -euo pipefail
gallery=$1 dump=$2
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export VORELPLAYER_HOME=$home SDL_VIDEODRIVER=${SDL_VIDEODRIVER:-offscreen}
printf 'answer 0\nremove 6\nanswer 0\nadd 2\nok\n' > "$home/script"
out=$("$gallery" --page editor --script "$home/script")
echo "$out"
grep -qx 'dialog: 🔒 This button can not be removed.' <<<"$out"
grep -qx 'store: CbSettings.jss' <<<"$out"
grep -qx 'closed: true' <<<"$out"
"$dump" | grep -qx 'main: 1 8 11 12 15 5 6 7 2'
printf 'click-command 8\n' > "$home/bar"
out=$("$gallery" --page commandbar --script "$home/bar")
grep -qx 'commandbar: main 9 sub 12 top 3 centred 2+3+2' <<<"$out"
grep -qx 'command: 8' <<<"$out"
echo ok
