#!/bin/sh
# The settings view in a window: a store with a code page and a damaged size
# opens the subtitle section with the code page and the default size; two
# options clicked with the mouse reach the store when the view closes, the
# untouched size stays as it was stored.
# usage: check_settings.sh CONTROLS-GALLERY
set -eu
gallery=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/local"
printf '{"sbtCodePage":14,"SbtSize":"abc","SbtAnime":1}' > "$home/local/lcglobal.jss"
out=$(VORELPLAYER_HOME=$home "$gallery" --page settings --section 1 --click sbtNoSub --click SbtAnime --dump --close \
  --snapshot "$home/settings.png")
echo "$out"
fail() { echo "check_settings: $1" >&2; exit 1; }
echo "$out" | grep -qx 'settings: section 1 title " - Subtitles" pane CompactInline' || fail "no settings line"
echo "$out" | grep -qx 'sbtCodePage 14 "1258 (Vietnam)"' || fail "code page not shown"
echo "$out" | grep -qx 'SbtSize 7' || fail "damaged size not shown as 7"
echo "$out" | grep -qx 'sbtNoSub 1' || fail "the click on sbtNoSub did not tick it"
echo "$out" | grep -qx 'SbtAnime 0' || fail "the click on SbtAnime did not clear it"
echo "$out" | grep -qx 'store: lcglobal.jss' || fail "the store was not written"
store=$(cat "$home/local/lcglobal.jss")
for want in '"sbtCodePage":14' '"SbtSize":"abc"' '"SbtAnime":0' '"sbtNoSub":1'; do
  case $store in *"$want"*) ;; *) fail "the store lacks $want: $store" ;; esac
done
[ -s "$home/settings.png" ] || fail "no snapshot"
# A narrow window overlays the pane; unknown options are refused.
VORELPLAYER_HOME=$home "$gallery" --page settings --section 9 --size 500x600 | grep -qx 'settings: section 4 title " - About" pane CompactOverlay' \
  || fail "narrow window"
if VORELPLAYER_HOME=$home "$gallery" --page settings --bogus 2>/dev/null; then fail "unknown option accepted"; fi
echo "check_settings: ok"
