#!/bin/sh
# Benchmark of the frame capture: a 1080p clip played through the player and
# the video effect as fast as it decodes, once without capture (rate 0) and
# once capturing 5 pictures a second; prints both runs' frame rates.
# usage: bench_capture.sh CONTROLS-GALLERY [SECONDS]   (default 5 s of 30 fps)
set -eu
case "${1:-}" in
  -h|--help) sed -n '2,5p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  ''|-*) echo "bench_capture: needs the controls-gallery program" >&2; exit 2 ;;
esac
gallery=$1
seconds=${2:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
clip="$work/clip1080.mp4"
ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=$seconds" \
  -c:v libx264 -pix_fmt yuv420p -preset veryfast "$clip" || { echo "bench_capture: $clip could not be made" >&2; exit 1; }
for rate in 0 5; do
  out=$(VORELPLAYER_HOME="$work/home$rate" SDL_VIDEODRIVER=${SDL_VIDEODRIVER:-offscreen} \
        SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy} "$gallery" --page capture --media "$clip" --rate "$rate")
  played=$(echo "$out" | grep '^played:')
  captured=$(echo "$out" | grep '^captured:')
  frames=$(echo "$played" | awk '{print $2}')
  secs=$(echo "$played" | awk '{print $5}')
  echo "rate $rate: $played, $captured, $(awk -v f="$frames" -v s="$secs" 'BEGIN { printf "%.1f fps", f / s }')"
done
