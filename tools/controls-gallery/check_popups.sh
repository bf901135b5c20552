#!/usr/bin/env bash
# The pop-ups page: the read-outs at start, a quick-panel slide, the open bar,
# the URL entry and a snapshot over the fixture picture (when it was made).
set -euo pipefail
gallery=$1 picture=${2:-}
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export VORELPLAYER_HOME=$home SDL_VIDEODRIVER=${SDL_VIDEODRIVER:-offscreen} SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
printf 'quick-slide 0 8\nopen-button 0\nopen-button 1\nopen-button 2\nurl https://example.org/a.mp4\nvolume 9.96\nvolume 100.5\nseek 5000000 0.4 1000000000 1000000000 0\n' > "$home/script"
args=(--page popups --script "$home/script" --snapshot "$home/out.png")
[[ -n $picture && -f $picture ]] && args+=(--background "$picture")
out=$("$gallery" "${args[@]}")
echo "$out"
grep -qx 'readout seek: "-12" "s !!!" "00:10  10%" "00:00   0%"' <<<"$out"
grep -qx 'readout volume: "55" "%"' <<<"$out"
grep -qx 'readout gesture: "R↑" "(none)"' <<<"$out"
[[ $(grep -c '^highlight: ' <<<"$out") == 9 ]]
grep -A9 -x 'highlight: 0' <<<"$out" | tr '\n' ' ' |
  grep -q '^highlight: 0 highlight: 1 highlight: 2 highlight: 3 highlight: 4 highlight: 5 highlight: 6 highlight: 7 highlight: 8 command: 17 '
grep -A3 -x 'command: 17' <<<"$out" | tr '\n' ' ' | grep -q '^command: 17 command: 3 command: 2 command: 4 '
grep -qx 'url: https://example.org/a.mp4' <<<"$out"
grep -qx 'readout volume: "10" "%"' <<<"$out"
grep -qx 'readout volume: refused (wrong vol value)' <<<"$out"
grep -qx 'readout seek: "+0" "s" "00:00   1%" "01:40 100%"' <<<"$out"
[[ -s $home/out.png ]]
if "$gallery" --page popups --background "$home/missing.png" 2>"$home/err"; then exit 1; fi
grep -q 'missing.png: no such file' "$home/err"
echo ok
