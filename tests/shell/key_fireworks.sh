#!/usr/bin/env bash
# Key fireworks in the program's window (SDL offscreen, dummy sound): tone.flac
# with the key A pressed by scripted input lights the middle of a shot taken
# after the presses; the same run without input leaves it dark.
# usage: key_fireworks.sh PROGRAM FIXTURES PNG_PROBE
set -u
prog=$1 fixtures=$2 probe=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy VORELPLAYER_UPNP_IF=none VORELPLAYER_MPRIS=0
cd "$work"
fail() {
  echo "FAIL: $*"
  cat "$work"/*.txt 2>/dev/null
  exit 1
}
run() {  # NAME [STEPS]: the steps run once the scene draws, then a shot and the window closed
  local name=$1 steps=${2:-}
  rm -rf "$work/home" "$work/run"
  mkdir -p "$work/home/local" "$work/run"
  chmod 700 "$work/run"
  printf '{"gestureHintShowed":1,"HideInst":1}' > "$work/home/local/lcglobal.jss"
  VORELPLAYER_HOME="$work/home" XDG_RUNTIME_DIR="$work/run" \
    "$prog" "$fixtures/tone.flac" --quit-after 60 \
    --input "0.5 wait first frame cleared; ${steps:+$steps; }3.5 shot $work/$name.png; 3.6 close" > "$work/$name.txt" 2>&1 ||
    fail "the $name run ended with $?"
  [[ -s "$work/$name.png" ]] || fail "the $name run wrote no shot"
}
# A press every 0.4 s up to the shot keeps fresh particles in it.
run keys "1.2 key A; 1.6 key A; 2 key A; 2.4 key A; 2.8 key A; 3.2 key A"
run plain
# The middle of the 960 x 540 window, above the control bar.
lit_keys=$(python3 "$probe" "$work/keys.png" bright 330 60 630 340)
lit_plain=$(python3 "$probe" "$work/plain.png" bright 330 60 630 340)
((lit_keys > lit_plain + 30)) || fail "the fireworks lit $lit_keys pixels against $lit_plain without input"
# A bad script is refused before anything starts.
"$prog" --input "1 jump" > "$work/bad.txt" 2>&1
(($? == 2)) || fail "a bad --input script was not refused with status 2"
grep -q "input step 1" "$work/bad.txt" || fail "the refusal does not name the step"
echo "ok: key fireworks ($lit_keys lit against $lit_plain)"
