#!/usr/bin/env bash
# What the user sets is heard and what the player keeps comes back, driven as the user would: vorelplayer
# in a private X server (xvfb_run.sh), its trace, its WAV output and its window shots.
#   player_keeps.sh effects PROGRAM FIXTURES PROBE    the stored effect settings raise the 1 kHz band by 6 dB:
#       tone1k.wav comes out 6 dB louder than with the effects off, through the chain and the filter graph
#   player_keeps.sh live PROGRAM FIXTURES PROBE       the sound panel's switch turned on mid-file: the rest is
#       louder; its Flat button then levels it again, and the flat levels and the switch are stored at exit
#   player_keeps.sh playlist PROGRAM FIXTURES PROBE   run A plays three files; run B starts without files: its
#       playlist holds the three at A's index, and B's exit leaves the saved list as it was
#   player_keeps.sh subtitles PROGRAM FIXTURES PROBE  movie.mp4 with movie.srt and movie.en.srt beside it, from
#       the command line and dropped: both files are the media's subtitles and the first one draws
#   player_keeps.sh fonts PROGRAM FIXTURES PROBE      fontstyle.mkv's style names its attached font: the media
#       information says it was loaded, and the line draws otherwise than without the attachment
#   player_keeps.sh options PROGRAM FIXTURES PROBE    the settings view opened and closed keeps every stored key
#   player_keeps.sh textbox PROGRAM FIXTURES PROBE    "r 1" typed into the custom-filter box: no A-B editor,
#       the media keeps playing and the box holds the text
set -u
mode=$1 prog=$2 fixtures=$3 probe=$4
work=$(mktemp -d)
trap '[[ -n "${KEEP:-}" ]] || rm -rf "$work"' EXIT
export SDL_AUDIODRIVER=dummy VORELPLAYER_UPNP_IF=none VORELPLAYER_MPRIS=0 LIBGL_ALWAYS_SOFTWARE=1
unset SDL_VIDEODRIVER
trace=/dev/null
source "$(dirname "$0")/e2e_lib.sh"
store='{"gestureHintShowed":1,"HideInst":1}'

# play NAME SECONDS INPUT [ARGS...]: one run of the program, trace in $work/NAME.trace, sound in $work/NAME.wav.
play() {
  local name=$1 seconds=$2 input=$3
  shift 3
  trace="$work/$name.trace"
  VORELPLAYER_TRACE="$trace" timeout 120 "$xvfb_run" -s "-screen 0 1280x800x24" "$prog" --quit-after "$seconds" \
    --audio-out "wav:$work/$name.wav" ${input:+--input "$input"} "$@" > "$work/$name.out" 2>&1
  local rc=$?
  ((rc == 0)) || { cat "$work/$name.out"; fail "$name: the program ended with $rc"; }
}
# level WAV FROM TO [FROM TO ...]: the RMS level in dB of the WAV's first channel between two times (seconds),
# a line for each pair.
level() {
  PYTHONPATH="$(dirname "$0")" python3 - "$@" <<'PY'
import math, sys
from wav_samples import read_first_channel
rate, s = read_first_channel(sys.argv[1])
for a, b in zip(sys.argv[2::2], sys.argv[3::2]):
    w = s[int(float(a) * rate):int(float(b) * rate)]
    assert len(w) > rate // 10, f"{len(w)} samples between {a} and {b} s of {len(s) / rate:.2f} s"
    print(f"{10 * math.log10(max(1e-20, sum(v * v for v in w) / len(w))):.2f}")
PY
}
# near A B GAIN TOLERANCE: B is A + GAIN dB within TOLERANCE.
near() { python3 -c "import sys; a, b, g, t = map(float, sys.argv[1:]); sys.exit(abs(b - a - g) > t)" "$@"; }
# key STORE: the stored value of a key of a store file (missing: nothing).
key() { python3 -c "import json, sys; v = json.load(open(sys.argv[1])).get(sys.argv[2]); print('' if v is None else json.dumps(v))" "$@"; }

case "$mode" in
effects)
  # The 1 kHz band 6 dB up, every other band flat: the chain's 900 Hz band at 71 of 100 (50 flat; +6.3 dB at 900 Hz, +6.1 dB at 1 kHz), the
  # filter graph's 1 kHz band at 6 dB.
  fresh_home "$store"
  play off 5 "" "$fixtures/tone1k.wav"
  off=$(level "$work/off.wav" 1 4) || fail "no sound with the effects off"
  for row in 'chain {"aeSYS":1,"aeEqv0":50,"aeEqv1":71,"aeEqv2":50,"aeEqv3":50}' \
             'filter-graph {"aeSYS":0}'; do
    name=${row%% *} keys=${row#* }
    fresh_home "$(python3 -c "import json, sys; print(json.dumps({**json.loads(sys.argv[1]), **json.loads(sys.argv[2]),
      'rmbAeOnOff': 1, 'aeOn': 1}))" "$store" "$keys")"
    printf '{"eqON":1,"eqBandsValue":[0,0,0,0,0,6,0,0,0,0]}' > "$work/home/local/lcsfset.jss"
    play "$name" 5 "" "$fixtures/tone1k.wav"
    has "audio: effects on through the ${name/-/ }"
    on=$(level "$work/$name.wav" 1 4) || fail "$name: no sound"
    echo "$name: $off dB with the effects off, $on dB on"
    near "$off" "$on" 6 0.5 || fail "$name: $on dB is not 6 dB above $off dB"
  done
  ;;
live)
  # The main bar: Open, the sound panel, the effects switch, Settings. The panel's switch goes on 1.5 s
  # after it shows, its Flat button 2.5 s later.
  fresh_home '{"gestureHintShowed":1,"HideInst":1,"rmbAeOnOff":1,"aeEqv0":50,"aeEqv1":70,"aeEqv2":50,"aeEqv3":50}'
  printf '{"PnlMain":[{"id":1},{"id":19},{"id":44},{"id":6}]}' > "$work/home/local/CbSettings.jss"
  play live 10 "0 wait media opened; 1 click 137,507; 1.1 wait sound panel shown; 2.6 click 436,87;
    2.7 wait effects on through the chain; 4.7 click 533,134" "$fixtures/tone1k.wav"
  has "page: reopen at"
  # The sound's first second against its loudest second after it (the Flat button levels it again).
  before=$(level "$work/live.wav" 0.2 1.2) || fail "no sound before the switch"
  after=$(level "$work/live.wav" $(seq 1.5 0.25 6 | awk '{print $1, $1 + 1}') |
          sort -g | tail -1)
  [[ -n "$after" ]] || fail "no sound after the switch"
  echo "the first second $before dB, the loudest one after it $after dB"
  near "$before" "$after" 6 0.5 || fail "the sound after the switch ($after dB) is not 6 dB above $before dB"
  # Flat: the first quarter second after the loud one that is 3 dB below it is where the levels came (late on
  # a busy machine); the half second from 0.3 s after it is measured.
  down=$(paste -d' ' <(seq 2.5 0.1 7.2) <(level "$work/live.wav" $(seq 2.5 0.1 7.2 | awk '{print $1, $1 + 0.25}')) |
         awk -v loud="$after" '$2 >= loud - 1 { seen = 1 } seen && $2 < loud - 3 { print $1; exit }')
  [[ -n "$down" ]] || fail "the sound was not levelled again by Flat before 7.2 s"
  flat=$(level "$work/live.wav" $(awk -v t="$down" 'BEGIN { print t + 0.3, t + 0.8 }')) || fail "no sound after Flat"
  echo "Flat levelled the sound at $down s: $flat dB"
  near "$before" "$flat" 0 0.5 || fail "the sound after Flat ($flat dB) is not the first second's $before dB"
  for k in aeEqv0 aeEqv1 aeEqv2 aeEqv3; do
    [[ "$(key "$work/home/local/lcglobal.jss" $k)" == 50 ]] || fail "$k is $(key "$work/home/local/lcglobal.jss" $k), not the flat 50"
  done
  [[ "$(key "$work/home/local/lcglobal.jss" aeOn)" == true ]] || fail "the switch was not stored"
  ;;
playlist)
  # Three clips of their own folder: run A closes 1 s after the second one starts.
  mkdir -p "$work/clips"
  cp "$fixtures/clip1.mp4" "$work/clips/a.mp4"
  cp "$fixtures/clip.mp4" "$work/clips/b.mp4"
  cp "$fixtures/clip1.mp4" "$work/clips/c.mp4"
  fresh_home "$store"
  play A 30 "0 wait current 1: $work/clips/b.mp4; 1 close" "$work/clips/a.mp4" "$work/clips/b.mp4" "$work/clips/c.mp4"
  saved() { python3 -c "import json, sys; print([(e['path'], e['metadata']) for e in json.load(open(sys.argv[1]))['entries']])" \
    "$work/home/local/FutureAccessList.json"; }
  listA=$(saved) || fail "run A saved no list"
  [[ "$listA" == *a.mp4*b.mp4*c.mp4* || "$listA" == *c.mp4*b.mp4*a.mp4* ]] || fail "run A saved $listA"
  [[ "$(key "$work/home/local/lcglobal.jss" lastPLidx)" == 1 ]] || fail "run A kept the index $(key "$work/home/local/lcglobal.jss" lastPLidx)"
  # Run B, a plain start: the three come back at A's index and B's exit saves them as they were.
  play B 30 "0 wait PlaylistLoaded; 1 close"
  has "playlist: count 3, current 1: $work/clips/b.mp4"
  has "page: message PlaylistLoaded 3 0"
  [[ "$(saved)" == "$listA" ]] || fail "run B's exit saved $(saved), not $listA"
  # Run C, a start that restores nothing (its run count starts again): its empty list is not saved.
  printf '{"rc":0}' > "$work/home/roaming/rmglobal.jss"
  play C 30 "2 close"
  grep -qF "PlaylistLoaded" "$trace" && fail "run C restored a list"
  has "playlist: the saved list is kept"
  [[ "$(saved)" == "$listA" ]] || fail "run C's exit saved $(saved), not $listA"
  [[ "$(key "$work/home/local/lcglobal.jss" lastPLidx)" == 1 ]] || fail "run C left the index $(key "$work/home/local/lcglobal.jss" lastPLidx)"
  ;;
subtitles)
  # movie.mp4 and its two subtitle files in a folder of their own; the main bar: Open, the subtitle tracks,
  # the effects switch, Settings (its second button at 137 on the bar's row).
  mkdir -p "$work/movie"
  cp "$fixtures/movie.mp4" "$fixtures/movie.srt" "$fixtures/movie.en.srt" "$work/movie/"
  store='{"gestureHintShowed":1,"HideInst":1,"sbtShowAFPnl":0}'
  bar='{"PnlMain":[{"id":1},{"id":18},{"id":44},{"id":6}]}'
  # shown ROAD: the tracks panel of the run lists both files, and its first shot shows the cue in colour.
  shown() {
    has "tracks: subtitles shown: movie.en.srt | movie.srt | No subtitles"
    python3 - "$probe" "$work/$1.png" <<'PY' || fail "$1: no subtitle drawn"
import sys
exec(open(sys.argv[1]).read().split("\ndef main")[0])  # read_png
w, h, ch, rows = read_png(sys.argv[2])
# The cue is drawn in colour at the bottom centre of the grey picture.
n = sum(1 for y in range(int(h * 0.86), int(h * 0.98)) for x in range(int(w * 0.4), int(w * 0.6))
        if max(rows[y][x * ch:x * ch + 3]) - min(rows[y][x * ch:x * ch + 3]) > 60)
print(f"{sys.argv[2]}: {n} coloured pixels of the cue")
sys.exit(n < 150)
PY
  }
  # The command line: the window is fitted to the 1280 x 720 video.
  fresh_home "$store"
  printf '%s' "$bar" > "$work/home/local/CbSettings.jss"
  play line 20 "0 wait media opened; 1.5 shot $work/line.png; 1.6 click 137,667; 1.7 wait tracks: subtitles shown;
    2 close" "$work/movie/movie.mp4"
  shown line
  # A second start hands the file to the running program (the road of a drop).
  fresh_home "$store"
  printf '%s' "$bar" > "$work/home/local/CbSettings.jss"
  trace="$work/handed.trace"
  VORELPLAYER_TRACE="$trace" timeout 120 "$xvfb_run" -s "-screen 0 1280x800x24" "$prog" --quit-after 30 \
    --audio-out null --input "0 wait movie.mp4; 0.1 wait media opened; 1.5 shot $work/handed.png;
      1.6 click 137,667; 1.7 wait tracks: subtitles shown; 2 close" > "$work/handed.out" 2>&1 &
  first=$!
  for _ in $(seq 300); do grep -qF "overlay: shown" "$trace" 2>/dev/null && break; sleep 0.1; done
  VORELPLAYER_TRACE="$work/second.trace" timeout 60 "$prog" "$work/movie/movie.mp4" > "$work/second.out" 2>&1 ||
    fail "the second start ended with $?"
  wait $first || fail "the first program ended with $?"
  has "instance: activation handed over"
  shown handed
  ;;
fonts)
  # The window is fitted to the 640 x 360 video; the main bar: Open, the media information, the effects
  # switch, Settings (its second button at 137 on the bar's row).
  store='{"gestureHintShowed":1,"HideInst":1,"sbtShowAFPnl":0}'
  for name in fontstyle fontstyle_bare; do
    fresh_home "$store"
    printf '{"PnlMain":[{"id":1},{"id":29},{"id":44},{"id":6}]}' > "$work/home/local/CbSettings.jss"
    play "$name" 20 "0 wait media opened; 1.5 shot $work/$name.png; 1.6 click 137,327; 1.7 wait media info: GENERAL;
      2 close" "$fixtures/$name.mkv"
  done
  trace="$work/fontstyle.trace"
  has "media info: Stream 4: Attachment: Font loaded: attached_mono.ttf"
  trace="$work/fontstyle_bare.trace"
  grep -qF "Font loaded" "$trace" && fail "the file without the attachment says a font was loaded"
  # Both draw the line across the middle; in the attached font its letters stand elsewhere.
  for name in fontstyle fontstyle_bare; do
    n=$(python3 "$probe" "$work/$name.png" bright 80 140 560 220) || fail "$name: no shot"
    ((n > 1500)) || fail "$name: the line is not drawn ($n light pixels)"
  done
  n=$(python3 "$probe" "$work/fontstyle.png" diff "$work/fontstyle_bare.png" 80 140 560 220) || fail "no shots to compare"
  echo "$n pixels of the line differ between the attached font and the fallback"
  ((n > 1500)) || fail "the line draws alike with and without its attached font ($n pixels differ)"
  ;;
options)
  # Stored values the pages' controls cannot show as they are: sizes without an entry, reals on integer
  # sliders, values past a slider's range or a selector's entries, switches stored as other numbers than 1.
  fresh_home "$(python3 - <<'PY'
import json
keys = {"gestureHintShowed": 1, "HideInst": 1,
        "pplSize": 7, "uiMinSysBar": 4, "uiPLAutoPlay": 2, "miscMainPnlMode": 6, "autoShowHistory": 0,  # General
        "SbtSize": 7.5, "SbtPos": 123, "sbtDefFont": 42, "sbtCodePage": 99, "sbtAnmId": 17, "UseArtFont": 2,  # Subtitles
        "SldKbdLR": 15.75, "SldLongPress": 333, "ctrlPreviewAnim": 9, "ctrlBackKey": -3, "ctrlAutoRotOrt": 11,  # Controls
        "cdcMP4nosys": 5, "softVideoDecode": 3}  # Decoders
print(json.dumps(keys))
PY
)"
  cp "$work/home/local/lcglobal.jss" "$work/written.jss"
  # The settings gear of the plain 1280 x 720 window, each section in turn, then Escape.
  play options 30 "1 click 387,667; 1.1 wait MiscPage shown; 1.5 click 42,114; 1.6 wait SubtitleSettingsPage shown;
    2 click 41,158; 2.1 wait ControlPage shown; 2.5 click 46,202; 2.6 wait CodecPage shown; 3 key Escape; 3.5 close"
  python3 - "$work/written.jss" "$work/home/local/lcglobal.jss" <<'PY' || fail "the settings view changed stored options"
import json, sys
written, kept = (json.load(open(p)) for p in sys.argv[1:3])
changed = [f"{k}: {v} became {kept.get(k)}" for k, v in written.items() if kept.get(k) != v]
print("\n".join(changed) or f"all {len(written)} keys kept")
sys.exit(bool(changed))
PY
  ;;
textbox)
  # The 1280 x 720 movie with the effects on through the filter graph; the main bar: Open, the sound panel, the
  # effects switch, Settings. The panel's custom-filter box shows below its check box once that is ticked.
  fresh_home '{"gestureHintShowed":1,"HideInst":1,"sbtShowAFPnl":0,"rmbAeOnOff":1,"aeOn":1,"aeSYS":0}'
  printf '{"PnlMain":[{"id":1},{"id":19},{"id":44},{"id":6}]}' > "$work/home/local/CbSettings.jss"
  play textbox 20 "0 wait media opened; 1 click 137,667; 1.1 wait sound panel shown; 2 click 746,417; 2.6 click 920,454;
    3.1 type r 1; 3.6 shot $work/typed.png; 5.6 close" "$fixtures/movie.mp4"
  grep -qF "page: message RepeatSeg" "$trace" && fail "typing into the box opened the A-B editor"
  # Typed at 3.1 s of the sound, closed 2.5 s later: a space that paused it would leave it near 3 s.
  at=$(grep -F "media: closed at" "$trace" | tail -1 | sed -E 's/.*closed at ([0-9.]+) s.*/\1/')
  python3 -c "import sys; sys.exit(float(sys.argv[1]) < 4.6)" "${at:-0}" || fail "playback stopped at $at s"
  # The typed text is white; the empty box's hint is grey.
  n=$(python3 - "$probe" "$work/typed.png" <<'PY'
import sys
exec(open(sys.argv[1]).read().split("\ndef main")[0])  # read_png
w, h, ch, rows = read_png(sys.argv[2])
print(sum(1 for y in range(443, 466) for x in range(738, 800) if min(rows[y][x * ch:x * ch + 3]) > 200))
PY
) || fail "no shot"
  ((n > 15)) || fail "the box shows no typed text ($n white pixels)"
  echo "closed at $at s; the box shows $n white pixels of text"
  ;;
*)
  echo "unknown mode $mode" >&2
  exit 2
  ;;
esac
echo PASS
