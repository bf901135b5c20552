#!/usr/bin/env bash
# The main page end to end through page-sim scripts, each in a fresh home.
# usage: check.sh CASE PAGE_SIM FIXTURES GOLDEN_LCGLOBAL
#   start         an empty home: overlay, the start picture, the stores written
#   crash_marker  a crash marker from the last run: the dialog once, the marker and the particle effect cleared
#   open_media    a file activation, a drop and a pick each open their file
#   snapshots     two snapshots with one question and the callout
#   view_modes    keys, the wheel and a double click: full screen, the compact overlay and the volume
#   commands      commands, back requests and named messages with their notices and dialogs
#   usage         the tool's answers to help, bad options, bad scripts and failed actions
#   saved_state   play to 5 s, suspend, resume, quit: the stores, the local settings and "ppl.dat" as golden
#   killed        a run killed while rendering leaves the crash marker; the next start turns the fireworks off
#   window_events hidden while playing: paused; shown: the background question once; back passes
#   save_loop     kill -9 during a loop of saves never leaves a file that fails to load
# A fifth argument names ppl-dump (saved_state, save_loop).
set -u
case=$1 sim=$2 fixtures=$3 golden=$4 ppldump=${5:-}
golden_dir=$(dirname "$golden")
here=$(cd "$(dirname "$0")" && pwd)
probe="$here/png_probe.py"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export VORELPLAYER_HOME="$work/home" XDG_RUNTIME_DIR="$work/run"
export SDL_VIDEODRIVER="${SDL_VIDEODRIVER:-offscreen}" SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
export VORELPLAYER_UPNP_IF=none VORELPLAYER_MPRIS=0
unset VORELPLAYER_TRACE
mkdir -p "$VORELPLAYER_HOME/local" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
cd "$work"
local_dir="$VORELPLAYER_HOME/local"

fail() {
  echo "FAIL ($case): $*"
  echo "--- output"; cat out.txt 2>/dev/null
  echo "--- errors"; cat err.txt 2>/dev/null
  exit 1
}
# Runs the script given on stdin; the exit code in $rc.
run() {
  cat > script.txt
  "$sim" script.txt > out.txt 2> err.txt
  rc=$?
}
has() { grep -qxF -- "$1" out.txt || fail "no line '$1'"; }
count() { grep -c -- "$1" out.txt; }
# A member of a JSON file, as JSON text ("absent" when missing).
json_get() {
  python3 -c 'import json,sys
d = json.load(open(sys.argv[1], encoding="utf-8-sig"))
for k in sys.argv[2:]:
    d = d.get(k, "absent") if isinstance(d, dict) else "absent"
print(json.dumps(d))' "$@"
}
png_size() { python3 "$probe" "$1"; }

start_script() {
  run <<'END'
# an empty home, as on the first start
launch
tick 15
grab start.png
settings open
settings close
quit
END
}

case "$case" in
  start)
    start_script
    ((rc == 0)) || fail "page-sim ended with $rc"
    has "overlay: shown"
    has "store: lcglobal.jss"
    [[ "$(png_size start.png)" == "1280 720" ]] || fail "start.png is $(png_size start.png), not 1280 720"
    # The version under the control panel (bottom right) and the usage text (the hints panel
    # under the title area, the one place it shows) are drawn.
    v=$(python3 "$probe" start.png bright 960 600 1280 720)
    u=$(python3 "$probe" start.png bright 0 50 1200 130)
    ((v > 50)) || fail "no version text at the bottom right ($v light pixels)"
    ((u > 1000)) || fail "no usage text in the hints panel ($u light pixels)"
    python3 -c 'import json,sys
a = json.load(open(sys.argv[1], encoding="utf-8-sig")); b = json.load(open(sys.argv[2], encoding="utf-8-sig"))
if "ltDay" in a: a["ltDay"] = "DAY"  # the day of the run
sys.exit(0 if a == b else 1)' "$local_dir/lcglobal.jss" "$golden" ||
      fail "lcglobal.jss differs from the golden store: $(cat "$local_dir/lcglobal.jss")"
    for key in rmbAeOnOff uiHideTbSt; do
      grep -q "\"$key\"" "$local_dir/lcglobal.jss" && fail "lcglobal.jss has the key $key"
    done
    ;;
  crash_marker)
    printf '{"CloseErrDX":{"type":"Int32","value":101}}' > "$local_dir/LocalSettings.json"
    printf '{"eqvParticle":1}\r\n' > "$local_dir/lcglobal.jss"
    run <<'END'
launch
tick 15
answer 0
tick 2
settings open
settings close
quit
END
    ((rc == 0)) || fail "page-sim ended with $rc"
    has "dialog: App was terminated abnormally last time. Dezav Edovudir Effect was disabled, check it in EQV Options (when play music)."
    (($(count '^dialog: ') == 1)) || fail "not exactly one dialog"
    [[ "$(json_get "$local_dir/LocalSettings.json" CloseErrDX value)" == 0 ]] ||
      fail "CloseErrDX is $(json_get "$local_dir/LocalSettings.json" CloseErrDX) after the run"
    [[ "$(json_get "$local_dir/lcglobal.jss" eqvParticle)" == 0 ]] ||
      fail "eqvParticle is stored as $(json_get "$local_dir/lcglobal.jss" eqvParticle)"
    # The next start finds no marker: no dialog.
    run <<'END'
launch
tick 15
quit
END
    ((rc == 0)) || fail "the second run ended with $rc"
    (($(count '^dialog: ') == 0)) || fail "the crash dialog came again on the next start"
    ;;
  open_media)
    printf '{"gestureHintShowed":1,"HideInst":1}' > "$local_dir/lcglobal.jss"
    run <<END
launch $fixtures/quad10.mp4
tick 10
wait-for video: first picture shown
tick 2
grab quad.png
drop $fixtures/clip.mp4
tick 10
pick $fixtures/subs.mkv
tick 10
quit
END
    ((rc == 0)) || fail "page-sim ended with $rc"
    (($(count '^opened: ') == 3)) || fail "not one opened: line for each of the three opens"
    grep -m1 '^opened: ' out.txt | grep -q '^opened: OpenMode 2, decoder .*, tracks 1/0, seek max [0-9]' ||
      fail "the activated file did not open through the platform player (OpenMode 2)"
    grep -q '^opened: .*, tracks 1/4, ' out.txt || fail "subs.mkv did not open with its four subtitle streams"
    # The window fitted to the video shows its four quadrants upright.
    [[ "$(png_size quad.png)" == "640 360" ]] || fail "quad.png is $(png_size quad.png), not 640 360"
    mapfile -t px < <(python3 "$probe" quad.png pixel 160 100 480 100 160 270 480 270)
    expect=("red" "green" "blue" "white")
    for i in 0 1 2 3; do
      read -r r g b <<< "${px[$i]}"
      case ${expect[$i]} in
        red) ok=$((r > 200 && g < 60 && b < 60)) ;;
        green) ok=$((g > 200 && r < 60 && b < 60)) ;;
        blue) ok=$((b > 200 && r < 60 && g < 60)) ;;
        white) ok=$((r > 200 && g > 200 && b > 200)) ;;
      esac
      ((ok)) || fail "quadrant $i is (${px[$i]}), not ${expect[$i]}"
    done
    ;;
  snapshots)
    printf '{"gestureHintShowed":1,"HideInst":1}' > "$local_dir/lcglobal.jss"
    run <<END
launch $fixtures/quad10.mp4
tick 30
snapshot
wait-for dialog:
answer 0
wait-for callout: Snapshot.png
snapshot
wait-for callout: Snapshot (2).png
tick 5
grab win.png
quit
END
    ((rc == 0)) || fail "page-sim ended with $rc"
    (($(count '^dialog: ') == 1)) || fail "the snapshot question was not asked exactly once"
    has 'callout: Snapshot.png\nSnapshot saved '
    has 'callout: Snapshot (2).png\nSnapshot saved '
    shots="$VORELPLAYER_HOME/Pictures/Snapshots of Videos"
    for f in "Snapshot.png" "Snapshot (2).png"; do
      [[ -f "$shots/$f" ]] || fail "no $f in $shots"
      [[ "$(png_size "$shots/$f")" == "640 360" ]] || fail "$f is $(png_size "$shots/$f"), not 640 360"
    done
    mapfile -t px < <(python3 "$probe" "$shots/Snapshot.png" pixel 160 90 160 270)
    read -r r g b <<< "${px[0]}"; ((r > 200 && g < 60)) || fail "the snapshot's top left is (${px[0]}), not red"
    read -r r g b <<< "${px[1]}"; ((b > 200 && r < 60)) || fail "the snapshot's bottom left is (${px[1]}), not blue"
    # The callout over the picture: light text on its dark box at the lower right.
    (($(python3 "$probe" win.png bright 420 180 630 230) > 50)) || fail "win.png shows no callout"
    ;;
  commands)
    printf '{"gestureHintShowed":1,"HideInst":1,"DisablePLAutoSL":1,"ctrlBackKey":2}' > "$local_dir/lcglobal.jss"
    run <<END
launch $fixtures/quad10.mp4
tick 60
command 5
back
back
back
command 10
command 47
command 52
answer 0
message EqvDownloaded 0 0
message StartDXScene 1 0
quit
END
    ((rc == 0)) || fail "page-sim ended with $rc"
    got=$(grep -E '^back: ' out.txt | tr '\n' '|')
    [[ $got == "back: handled|back: handled|back: passed|" ]] || fail "back answers: $got"
    has "notice: Stop, position reset"
    has "notice: No sound..."
    grep -q '^dialog: ERR: No history list. List auto save/load is disabled in settings.' out.txt || fail "no history dialog"
    has "notice: EQV ERROR!"
    has "notice: Started by EQV Style protocol. Play an audio file to check EQV."
    ! grep -q '^scene: started' out.txt || fail "the visualiser's protocol start made a scene"
    ;;
  view_modes)
    printf '{"gestureHintShowed":1,"HideInst":1}' > "$local_dir/lcglobal.jss"
    run <<END
launch $fixtures/quad10.mp4
tick 20
key 122
tick 2
key 122
tick 2
key 120
tick 3
key 27
tick 3
wheel -120
wheel -120
key 38
pointer down 320 100 1 mouse
pointer up 320 100 1 mouse
pointer down 320 100 1 mouse
pointer up 320 100 1 mouse
tick 3
quit
END
    ((rc == 0)) || fail "page-sim ended with $rc"
    # The window's own detail lines (how full screen was reached, the sizes) are left out.
    got=$(grep -E '^(window: |volume: )' out.txt | grep -vE '^window: full screen (on|off) \(' | tr '\n' '|')
    want='window: full screen on|window: full screen off|window: compact overlay 500x281|window: compact overlay off|volume: 95.00|volume: 90.00|volume: 95.00|window: full screen on|'
    [[ "$got" == "$want" ]] || fail "the window and volume lines are '$got', not '$want'"
    ;;
  usage)
    "$sim" --help > out.txt 2> err.txt; rc=$?
    ((rc == 0)) && grep -q '^usage: page-sim' out.txt || fail "--help: exit $rc"
    "$sim" --no-such-flag x > out.txt 2> err.txt; rc=$?
    ((rc == 2)) && grep -q "unknown option '--no-such-flag'" err.txt || fail "an unknown option: exit $rc"
    "$sim" missing.txt > out.txt 2> err.txt; rc=$?
    ((rc == 2)) && grep -q 'missing.txt: cannot read the script' err.txt || fail "a missing script: exit $rc"
    printf 'launch\n' > s.txt
    env -u VORELPLAYER_HOME "$sim" s.txt > out.txt 2> err.txt; rc=$?
    ((rc == 2)) && grep -q 'VORELPLAYER_HOME is not set' err.txt || fail "no home: exit $rc"
    # Script errors name the script and its line; nothing after the bad line runs.
    while IFS='|' read -r script want_rc want_err; do
      printf "$script" > s.txt
      "$sim" s.txt > out.txt 2> err.txt; rc=$?
      ((rc == want_rc)) || fail "script '$script': exit $rc, not $want_rc"
      grep -qF -- "$want_err" err.txt || fail "script '$script': no '$want_err' on stderr"
    done <<'END'
# a comment\njump 3\nlaunch\n|2|s.txt:2: unknown action 'jump'
tick many\n|2|s.txt:1: tick: 'many' is not a number
settings open\n|1|s.txt:1: settings: there is no page yet (launch first)
launch\ntick 2\nsettings sideways\n|2|s.txt:3: settings: takes open or close, not 'sideways'
launch\ntick 2\nanswer 0\n|1|s.txt:3: answer: no dialog is open
launch\nresize 800\n|2|s.txt:2: resize: wrong number of arguments (1)
launch\nrun-count 3\n|2|s.txt:2: run-count: comes before launch
run-count none\n|2|s.txt:1: run-count: 'none' is not a number
launch\nfocus sideways\n|2|s.txt:2: focus: takes on or off, not 'sideways'
suspend\n|1|s.txt:1: suspend: there is no page yet (launch first)
END
    ;;
  saved_state)
    printf '{"pplOn":1,"gestureHintShowed":1,"HideInst":1}' > "$local_dir/lcglobal.jss"
    run <<END
launch $fixtures/quad10.mp4
tick 20
command 9
seek 5
tick 5
suspend
resume
tick 5
quit
END
    ((rc == 0)) || fail "page-sim ended with $rc"
    "$ppldump" "$local_dir/ppl.dat" > ppl.txt 2>&1 || fail "ppl-dump could not read ppl.dat: $(cat ppl.txt)"
    # What changes from run to run (the day, the second the position fell in, the
    # record's time) is set to a fixed text before the comparison.
    python3 - "$local_dir/LocalSettings.json" "$local_dir/lcglobal.jss" "$VORELPLAYER_HOME/roaming/rmglobal.jss" \
      ppl.txt "$golden_dir" "$fixtures" <<'PY' || fail "the saved state differs from the golden files"
import json, re, sys
local, lcglobal, rmglobal, ppl, gold, fixtures = sys.argv[1:]
def load(p): return json.load(open(p, encoding="utf-8-sig"))
got = {}
ls = load(local)
pos = ls.get("lastPlayPos", {}).get("value")
if isinstance(pos, int): ls["lastPlayPos"]["value"] = "%d s" % round(pos / 1e7)
got["state_local_settings.json"] = ls
lc = load(lcglobal)
if "ltDay" in lc: lc["ltDay"] = "DAY"
got["state_lcglobal.jss"] = lc
got["state_rmglobal.jss"] = load(rmglobal)
# ppl-dump's records: index, position, length, percent, time, units, path. The
# percent follows the position; the path's length (units, bytes) follows the
# build folder: both are left out.
def seconds(t):
    h, m, sec = t.split(":")
    return "%d s" % round(int(h) * 3600 + int(m) * 60 + float(sec))
lines = []
for line in open(ppl, encoding="utf-8").read().splitlines():
    f = line.split(None, 7)
    if len(f) == 8 and f[0].isdigit():
        lines.append("\t".join([f[0], seconds(f[1]), seconds(f[2]), f[7].replace(fixtures, "FIXTURES")]))
    elif "record(s)" in line:
        lines.append(line.split(",")[0])
text = "\n".join(lines) + "\n"
ok = True
for name, value in got.items():
    want = load(gold + "/" + name)
    if value != want:
        ok = False
        print("%s: %s\n  want %s" % (name, json.dumps(value, sort_keys=True), json.dumps(want, sort_keys=True)))
want = open(gold + "/state_ppl.txt", encoding="utf-8").read()
if text != want:
    ok = False
    print("ppl.dat:\n%s  want\n%s" % (text, want))
sys.exit(0 if ok else 1)
PY
    ;;
  killed)
    printf '{"gestureHintShowed":1,"HideInst":1,"eqvParticle":1}' > "$local_dir/lcglobal.jss"
    # The scene starts rendering (the marker) and pauses the video: the state change clears the marker.
    run <<END
launch $fixtures/quad10.mp4
tick 20
message StartDXScene 2 0
tick 5
kill
END
    ((rc == 0)) || fail "the paused run ended with $rc"
    [[ "$(json_get "$local_dir/LocalSettings.json" CloseErrDX value)" == 0 ]] ||
      fail "after a pause CloseErrDX is $(json_get "$local_dir/LocalSettings.json" CloseErrDX)"
    # Killed while it renders with nothing playing: the marker stays.
    run <<END
launch
tick 5
message StartDXScene 2 0
tick 5
kill
END
    ((rc == 0)) || fail "the killed run ended with $rc"
    [[ "$(json_get "$local_dir/LocalSettings.json" CloseErrDX value)" == 101 ]] ||
      fail "a run killed while rendering left CloseErrDX $(json_get "$local_dir/LocalSettings.json" CloseErrDX)"
    run <<'END'
launch
tick 15
answer 0
tick 2
quit
END
    ((rc == 0)) || fail "the next start ended with $rc"
    has "dialog: App was terminated abnormally last time. Dezav Edovudir Effect was disabled, check it in EQV Options (when play music)."
    [[ "$(json_get "$local_dir/lcglobal.jss" eqvParticle)" == 0 ]] ||
      fail "eqvParticle is stored as $(json_get "$local_dir/lcglobal.jss" eqvParticle)"
    [[ "$(json_get "$local_dir/LocalSettings.json" CloseErrDX value)" == 0 ]] || fail "the marker was not cleared"
    ;;
  window_events)
    printf '{"gestureHintShowed":1,"HideInst":1}' > "$local_dir/lcglobal.jss"
    run <<END
launch $fixtures/quad10.mp4
tick 20
hide
tick 2
show
tick 2
answer 1
tick 2
hide
show
tick 2
back
quit
END
    ((rc == 0)) || fail "page-sim ended with $rc"
    (($(count '^dialog: ') == 1)) || fail "the background question was not asked exactly once"
    has "dialog: Keep playing while the window is hidden?"
    has "back: passed"
    bits=$(json_get "$local_dir/lcglobal.jss" flagHinted)
    (((bits & 2) == 2)) || fail "flagHinted is $bits, without the background question's bit"
    grep -q 'page-sim: show: the page' err.txt && fail "$(cat err.txt)"
    ;;
  save_loop)
    printf '{"pplOn":1,"gestureHintShowed":1,"HideInst":1}' > "$local_dir/lcglobal.jss"
    # Far more saves than the last kill leaves time for, on any machine.
    { echo "launch $fixtures/quad10.mp4"; echo "tick 10"; for _ in $(seq 5000); do echo suspend; done; echo quit; } > loop.txt
    for delay in 2.5 3.1 3.7 4.4 5.2; do
      "$sim" loop.txt > /dev/null 2>&1 &
      pid=$!
      sleep "$delay"
      kill -9 "$pid" 2> /dev/null || fail "page-sim ended before the kill at ${delay} s"
      wait "$pid" 2> /dev/null
      for f in "$local_dir/LocalSettings.json" "$local_dir/lcglobal.jss" "$VORELPLAYER_HOME/roaming/rmglobal.jss"; do
        [[ -f "$f" ]] || continue
        python3 -c 'import json,sys; json.load(open(sys.argv[1], encoding="utf-8-sig"))' "$f" 2> /dev/null ||
          fail "after kill -9 at ${delay} s $f does not load: $(head -c 300 "$f")"
      done
      if [[ -f "$local_dir/ppl.dat" ]]; then
        "$ppldump" "$local_dir/ppl.dat" > ppl.txt 2>&1 || fail "after kill -9 at ${delay} s ppl.dat does not load"
        grep -q ', damaged' ppl.txt && fail "after kill -9 at ${delay} s ppl.dat is damaged"
      fi
    done
    # The files load in the program too: a start reads them without a complaint.
    run <<'END'
launch
tick 5
quit
END
    ((rc == 0)) || fail "the start after the kills ended with $rc"
    (($(count '^dialog: ') <= 1)) || fail "the start after the kills showed $(count '^dialog: ') dialogs"
    ;;
  *)
    fail "unknown case"
    ;;
esac
echo "ok: $case"
