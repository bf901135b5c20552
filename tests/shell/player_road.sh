#!/usr/bin/env bash
# The program as a new user meets it, in a window on a 1280x720 X screen (Xvfb),
# with the dummy sound driver and a fresh home:
#   window   a 1920x1080 clip: the fit asks for the clip's size, is refused, and
#            the window that is granted lies inside the screen's work area; a
#            1280x720 clip grows the window to the whole screen, moved from its
#            centred corner to the screen's origin;
#   library  a home with Videos, Music and Pictures: the library opened from the
#            open bar lists Music, and its places menu lists Videos and Pictures,
#            each with the thumbnails of its files;
#   folder   a folder on the command line: its media files in natural order
#            become the playlist; a folder without any leaves a notice.
# usage: player_road.sh CASE PROGRAM FIXTURES PNG_PROBE
# An X server of its own for each start (parallel checks never share one).
xvfb_run="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/xvfb_run.sh"
set -u
case_name=$1 prog=$2 fixtures=$3 probe=$4
work=$(mktemp -d)
# PLAYER_ROAD_KEEP=DIR keeps the snapshots there.
trap '[[ -n "${PLAYER_ROAD_KEEP:-}" ]] && cp "$work"/*.png "$PLAYER_ROAD_KEEP"/ 2>/dev/null; rm -rf "$work"' EXIT
export SDL_AUDIODRIVER=dummy VORELPLAYER_UPNP_IF=none VORELPLAYER_MPRIS=0
unset SDL_VIDEODRIVER
cd "$work"

fail() {
  echo "FAIL: $*"
  echo "--- trace"; cat "$trace" 2>/dev/null
  exit 1
}
has() { grep -qF -- "$1" "$trace" || fail "the trace has no '$1'"; }
# A fresh home whose stores say the gesture hint was shown and hide the usage text.
fresh_home() {
  rm -rf "$work/home"
  mkdir -p "$work/home/local" "$work/home/run"
  chmod 700 "$work/home/run"
  printf '{"gestureHintShowed":1,"HideInst":1}' >"$work/home/local/lcglobal.jss"
  export VORELPLAYER_HOME="$work/home" XDG_RUNTIME_DIR="$work/home/run"
}
# play NAME SECONDS INPUT ARGS...: one run on the 1280x720 screen, trace in NAME.trace, last frame in NAME.png.
play() {
  local name=$1 seconds=$2 input=$3
  shift 3
  trace="$work/$name.trace"
  VORELPLAYER_TRACE="$trace" timeout 120 "$xvfb_run" -s "-screen 0 1280x720x24" "$prog" --quit-after "$seconds" \
    --window-snapshot "$work/$name.png" ${input:+--input "$input"} "$@"
  local rc=$?
  # Trace lines end in CR LF.
  sed -i 's/\r$//' "$trace"
  ((rc == 0)) || fail "the program ended with $rc"
  [[ -s "$work/$name.png" ]] || fail "no snapshot $name.png"
}
clip() {  # clip NAME WxH: a 3 s H.264 clip of the test pattern
  ffmpeg -v error -y -f lavfi -i "testsrc2=s=$2:r=10:d=3" -c:v libx264 -preset ultrafast -pix_fmt yuv420p "$1" ||
    fail "ffmpeg could not make $1"
}

case "$case_name" in
window)
  # Every traced resize: the window's outer bounds inside the work area.
  check_bounds() {
    python3 - "$trace" <<'PY' || fail "a window reaches beyond the work area"
import re, sys
lines = [l for l in open(sys.argv[1]) if "window: resize to" in l]
if not lines:
    sys.exit("no resize was traced")
for l in lines:
    m = re.search(r"bounds (-?\d+),(-?\d+) (\d+)x(\d+) in the work area (-?\d+),(-?\d+) (\d+)x(\d+)", l)
    if not m:
        sys.exit("no bounds in: " + l.strip())
    x, y, w, h, ax, ay, aw, ah = map(int, m.groups())
    if x < ax or y < ay or x + w > ax + aw or y + h > ay + ah:
        sys.exit("outside the work area: " + l.strip())
    print(l.strip().split("] ", 1)[1])
PY
  }
  fresh_home
  clip big.mp4 1920x1080
  play big 4 "" "$work/big.mp4"
  has "window: resize to 1920 x 1080 refused"
  has "in the work area 0,0 1280x720"
  check_bounds
  # The fall-back keeps the clip's aspect: the window's picture is 16:9 and no larger than the screen.
  read -r w h <<<"$(python3 "$probe" "$work/big.png")"
  ((w <= 1280 && h <= 720 && w * 9 == h * 16)) || fail "the window is $w x $h"
  has "page: media opened"

  fresh_home
  clip hd.mp4 1280x720
  play hd 4 "" "$work/hd.mp4"
  has "window: resize to 1280 x 720 granted; bounds 0,0 1280x720 in the work area 0,0 1280x720"
  check_bounds
  [[ "$(python3 "$probe" "$work/hd.png")" == "1280 720" ]] || fail "hd.png is not 1280 x 720"
  ;;
library)
  fresh_home
  mkdir -p "$VORELPLAYER_HOME/Videos" "$VORELPLAYER_HOME/Music" "$VORELPLAYER_HOME/Pictures"
  cp "$fixtures/clip.mp4" "$fixtures/quad10.mp4" "$VORELPLAYER_HOME/Videos/"
  cp "$fixtures/song_id3.mp3" "$fixtures/tone.flac" "$VORELPLAYER_HOME/Music/"
  cp "$fixtures/image.png" "$fixtures/cover_red.jpg" "$VORELPLAYER_HOME/Pictures/"
  # Open bar, "Media library" (Music comes first), the places button, "Videos",
  # the places button again, "Pictures".
  steps="1.5 click 62,667; 3 click 640,360; 4.8 shot $work/music.png; 5 click 19,20; 6.5 click 55,75"
  play library 13 "$steps; 8.3 shot $work/videos.png; 8.5 click 19,20; 10 click 59,147"
  has "page: media library shown"
  for source in Music Videos Pictures; do has "library: \"$source\" lists 2 items"; done
  for file in song_id3.mp3 clip.mp4 quad10.mp4 image.png cover_red.jpg; do
    has "library: item"
    grep -qE "library: item [0-9]+: $file\$" "$trace" || fail "the library shows no $file"
    grep -qE "library: thumbnail of $file: [0-9]+ x [0-9]+\$" "$trace" || fail "$file has no thumbnail"
  done
  # Each listing's tiles are pictures, not the panel's background: Music's cover
  # of song_id3.mp3 (the second tile) is red, both video tiles are coloured.
  tiles() {  # tiles PNG: a colour inside the first and the second tile
    python3 "$probe" "$1" pixel 40 80 170 70
  }
  python3 - "$(tiles "$work/music.png")" "$(tiles "$work/videos.png")" <<'PY' || fail "the library's tiles are wrong"
import sys
music = [tuple(int(v) for v in l.split()) for l in sys.argv[1].splitlines()]
videos = [tuple(int(v) for v in l.split()) for l in sys.argv[2].splitlines()]
r, g, b = music[1]  # the cover may still be fading in
if not (r > g + 40 and r > b + 40):
    sys.exit(f"the song's cover is {music[1]}")
for c in videos:
    if max(c) - min(c) < 80:
        sys.exit(f"a video tile is grey: {c}")
PY
  # The last listing on screen is Pictures: the red picture's tile is red.
  python3 - "$(python3 "$probe" "$work/library.png" pixel 72 100 204 100)" <<'PY' || fail "the Pictures tiles are not drawn"
import sys
got = [tuple(int(v) for v in l.split()) for l in sys.argv[1].splitlines()]
if not any(r > 200 and g < 60 and b < 60 for r, g, b in got):
    sys.exit(f"no red tile among {got}")
PY
  ;;
folder)
  fresh_home
  mkdir -p "$work/media" "$work/empty"
  cp "$fixtures/clip.mp4" "$work/media/clip10.mp4"
  cp "$fixtures/clip.mp4" "$work/media/clip2.mp4"
  cp "$fixtures/tone.wav" "$work/media/Alpha.wav"
  echo "not media" >"$work/media/notes.txt"
  echo "not media" >"$work/empty/readme.txt"
  play media 3 "" "$work/media"
  has "page: folder $work/media: 3 media files: Alpha.wav, clip2.mp4, clip10.mp4"
  has "playlist: count 3, current 0: $work/media/Alpha.wav"
  fresh_home
  play empty 3 "" "$work/empty"
  has "page: folder $work/empty: 0 media files"
  has "notice: The folder \"empty\" has no video, music or picture files."
  if grep -q "playlist: count" "$trace"; then fail "an empty folder changed the playlist"; fi
  ;;
*)
  echo "unknown case $case_name"
  exit 2
  ;;
esac
echo ok
