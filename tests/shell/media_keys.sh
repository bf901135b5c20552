#!/usr/bin/env bash
# The desktop's media keys and player widgets, as playerctl (the desktop's MPRIS client)
# drives them on a session bus of the check's own (dbus-run-session): vorelplayer plays a
# song in a private X server; `playerctl volume 0.5` moves its volume slider to 50 and the
# volume reads back 0.5, the metadata names the song's file (xesam:url) and its cover
# (mpris:artUrl, a JPEG that is there), `playerctl stop` stops it (Stopped), and the
# program ends with 0.
# usage: media_keys.sh PROGRAM FIXTURES
set -u
prog=$1 fixtures=$2
if [[ -z "${MEDIA_KEYS_BUS:-}" ]]; then
  command -v playerctl >/dev/null || { echo "FAIL: playerctl is not installed (scripts/setup --tests)"; exit 1; }
  MEDIA_KEYS_BUS=1 exec dbus-run-session -- "$0" "$@"
fi
source "$(dirname "$0")/e2e_lib.sh"
scratch MEDIA_KEYS_KEEP
export VORELPLAYER_MPRIS=1
fresh_home '{"gestureHintShowed":1,"HideInst":1,"flagHinted":136}'
mkdir -p "$VORELPLAYER_HOME/roaming"
printf '{"rc":10}' > "$VORELPLAYER_HOME/roaming/rmglobal.jss"
cp "$fixtures/bursts_cover.flac" "$work/Bursts Ünïcode.flac"
trace="$work/keys.trace"
pc() { playerctl -p vorelplayer "$@" 2>&1; }
# until TEXT: the trace has a line holding TEXT (within 30 s).
until_traced() {
  for _ in $(seq 1 300); do grep -qF -- "$1" "$trace" 2>/dev/null && return 0; sleep 0.1; done
  fail "the trace has no '$1'"
}

VORELPLAYER_TRACE="$trace" timeout 120 "$xvfb_run" -s "-screen 0 1280x800x24" "$prog" --quit-after 90 --audio-out null \
  --input "0 wait page: stopped; 1 shot $work/stopped.png; 1.5 close" "$work/Bursts Ünïcode.flac" > "$work/keys.out" 2>&1 &
player=$!
until_traced "page: media opened"
until_traced "mpris: org.mpris.MediaPlayer2.vorelplayer"
for _ in $(seq 1 100); do [[ "$(pc status)" == Playing ]] && break; sleep 0.1; done
[[ "$(pc status)" == Playing ]] || fail "playerctl says '$(pc status)', not Playing"

pc volume 0.5 > /dev/null
until_traced "volume: 50.00"
[[ "$(pc volume)" == 0.5* ]] || fail "the volume reads '$(pc volume)' after playerctl volume 0.5"

for _ in $(seq 1 100); do [[ -n "$(pc metadata mpris:artUrl)" ]] && break; sleep 0.1; done
url=$(pc metadata xesam:url)
[[ "$url" == "file://$work/Bursts%20%C3%9Cn%C3%AFcode.flac" ]] || fail "xesam:url is '$url'"
art=$(pc metadata mpris:artUrl)
[[ "$art" == file://* && -s "${art#file://}" ]] || fail "mpris:artUrl is '$art'"
[[ "$(head -c 3 "${art#file://}" | od -An -tx1 | tr -d ' ')" == ffd8ff ]] || fail "the cover at $art is no JPEG"
[[ -n "$(pc metadata xesam:title)" ]] || fail "no title in the metadata"

pc stop > /dev/null
until_traced "page: stopped"
for _ in $(seq 1 50); do [[ "$(pc status)" == Stopped ]] && break; sleep 0.1; done
[[ "$(pc status)" == Stopped ]] || fail "playerctl says '$(pc status)' after stop"
wait "$player"
rc=$?
((rc == 0)) || { cat "$work/keys.out"; fail "the program ended with $rc"; }
has "mpris: Volume 0.50"
has "mpris: Stop from"
echo "ok"
