#!/usr/bin/env bash
# The engine answers the user in the program (xvfb_run.sh, a fresh home, started
# from a working folder that is neither the repository nor the build folder):
#   notepad  Settings > Subtitles > "Art-font editor...": the notepad and the font
#            builder show, typed text reaches the editor, Back closes the
#            notepad, the program exits with 0.
#   canvas   a painting loaded through "More..." > "Load ink stroke" (the in-app
#            picker), then a drag across the canvas draws along its path, and one
#            that ends over the effects panel is a stroke too.
# usage: engine_input.sh CASE PROGRAM FIXTURES PNG_PROBE PINTLE_REPLAY
# An X server of its own for each start (parallel checks never share one).
xvfb_run="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/xvfb_run.sh"
set -u
case_=$1 prog=$2 fixtures=$3 probe=$4 replay=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export SDL_AUDIODRIVER=dummy VORELPLAYER_UPNP_IF=none VORELPLAYER_MPRIS=0 VORELPLAYER_PICKER=inapp
unset SDL_VIDEODRIVER
fail() {
  if ((stretch == 1)); then
    echo "first try: $* (again with twice the time)"
    stretch=2
    check
    exit $?
  fi
  echo "FAIL: $*"
  grep -v ' ui: ' "$work/trace.txt" 2>/dev/null | tail -40
  exit 1
}
# The script's times stretched by $stretch (a busy machine gets a second try with more time).
stretch=1
scaled() {
  echo "$1" | tr ';' '\n' | awk -v k="$stretch" 'NF { $1 = $1 * k; printf "%s%s", sep, $0; sep = "; " }'
}
# run SECONDS INPUT [FILE...]: one start of the program in a fresh home.
run() {
  local secs=$(($1 * stretch)) input
  input=$(scaled "$2")
  shift 2
  rm -rf "$work/home" "$work/run"
  mkdir -p "$work/home/local" "$work/home/roaming" "$work/run" "$work/cwd"
  chmod 700 "$work/run"
  # Past the first starts (no hint, no prompt).
  printf '{"gestureHintShowed":1,"HideInst":1}' > "$work/home/local/lcglobal.jss"
  printf '{"rc":10}' > "$work/home/roaming/rmglobal.jss"
  [[ -n "${PAINTING:-}" ]] && cp "$PAINTING" "$work/home/"
  (cd "$work/cwd" && VORELPLAYER_HOME="$work/home" XDG_RUNTIME_DIR="$work/run" VORELPLAYER_TRACE=1 \
    "$xvfb_run" -s "-screen 0 1280x800x24" "$prog" --quit-after "$secs" --input "$input" "$@" > "$work/trace.txt" 2>&1)
  status=$?
}
diffs() { python3 "$probe" "$1" diff "$2" "${@:3}"; }

check() {
case "$case_" in
  notepad)
    # The settings button, the Subtitles page, its list scrolled to its end, where the editor's button is.
    # Each step waits for the trace line that says the one before it took effect.
    run 40 "0.5 wait overlay: shown; 1 click 387,667; 1 wait settings: Quenda.MiscPage shown; 1.5 click 60,114;
            1.5 wait SubtitleSettingsPage shown; 2.5 wheel 600,400 -60; 3.8 shot $work/before.png; 4 click 325,645;
            4 wait first frame cleared; 5 shot $work/open.png; 5.2 click 83,34; 5.2 wait art-font item 1 selected;
            6 click 400,400; 6.3 type hello; 6.3 wait hello\"; 7 click 35,80; 7 wait showAppBar 1; 8.5 shot $work/closed.png;
            9 close"
    ((status == 0)) || fail "the program ended with $status"
    grep -q "page: message tweakFont" "$work/trace.txt" || fail "the editor's button sent nothing"
    grep -q "No root widget\|could not be loaded\|OnDeviceLost" "$work/trace.txt" && fail "the GUI's files were not found"
    # The notepad's editor and the font builder cover the window's middle and its right.
    changed=$(diffs "$work/before.png" "$work/open.png" 0 100 900 700)
    ((changed > 20000)) || fail "the notepad did not show ($changed pixels changed)"
    builder=$(diffs "$work/before.png" "$work/open.png" 900 120 1280 700)
    ((builder > 20000)) || fail "the font builder did not show ($builder pixels changed)"
    grep -q 'notepad: text now ends with ".*hello"' "$work/trace.txt" || fail "the typed text did not reach the editor"
    grep -q "notepad: art-font item 1 selected" "$work/trace.txt" || fail "the second sample button took no click"
    grep -q "page: message showAppBar 1" "$work/trace.txt" || fail "Back did not close the notepad"
    back=$(diffs "$work/open.png" "$work/closed.png" 0 100 900 600)
    ((back > 20000)) || fail "the notepad stayed on the window after Back ($back pixels)"
    echo "ok: notepad shown ($changed, builder $builder), typed, closed, exit 0"
    ;;
  canvas)
    cat > "$work/strokes.txt" <<'END'
brush 0 25 builtin 0
press 200 200
move 300 250
move 400 300
frame
release 500 300
frame 2
END
    SDL_VIDEODRIVER=offscreen "$replay" "$work/strokes.txt" --size 800x600 --out "$work/painting.sdsave" > /dev/null 2>&1 ||
      fail "the painting could not be made"
    # tone.flac plays (the secondary panel shows), "More...", "Load ink stroke", the
    # painting in the picker (after the home's folders) and Open; a drag across, then
    # a second one that ends over the effects panel, still open at the right.
    PAINTING="$work/painting.sdsave" run 40 "0.5 wait first analysed frame applied; 1 click 743,210; 1 wait more effects shown;
                                            1.5 click 759,245; 1.5 wait entries listed; 2.2 click 260,225; 2.6 click 785,512;
                                            2.6 wait ink painting; 6.5 shot $work/before.png; 7 drag 100,150 500,350 700;
                                            7.8 wait Pintle: stroke of; 9 shot $work/after.png; 9.2 drag 200,420 900,160 700;
                                            10 wait Pintle: stroke of; 10.5 close" \
      "$fixtures/tone.flac"
    ((status == 0)) || fail "the program ended with $status"
    grep -q "Pintle: canvas .* made" "$work/trace.txt" || fail "no ink canvas was made"
    grep -q "Pintle: stroke of .* points drawn" "$work/trace.txt" || fail "the drag made no stroke on the canvas"
    (($(grep -c "Pintle: stroke of .* points drawn" "$work/trace.txt") == 2)) ||
      fail "the drag that ended over the effects panel made no stroke"
    # Along the drag's path, away from its ends: the canvas drew there.
    along=0
    for f in 0.3 0.5 0.7; do
      x=$(awk -v f=$f 'BEGIN { printf "%d", 100 + 400 * f }') y=$(awk -v f=$f 'BEGIN { printf "%d", 150 + 200 * f }')
      n=$(diffs "$work/before.png" "$work/after.png" $((x - 10)) $((y - 10)) $((x + 10)) $((y + 10)))
      ((n > 0)) && along=$((along + 1))
    done
    ((along >= 2)) || fail "the drag drew nothing along its path"
    echo "ok: the drag drew along its path ($along of 3 points); the one ending over the panel drew too"
    ;;
  *)
    echo "engine_input.sh: unknown case '$case_'" >&2
    exit 2
    ;;
esac
}
check
