#!/usr/bin/env bash
# The media panels end to end: an equaliser band set in the audio panel, kept
# through a preset save, a reset and the preset's load, raises a 1 kHz tone by
# its 6 dB through the filter graph; a folder of ten pictures and a text file
# plays as ten frames at 10 per second, and one opened picture (the page's way,
# through the tool box) as one frame; the video panel writes its record.
set -euo pipefail
panels=$1 aefx=$2 tone=${3:-}
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export VORELPLAYER_HOME=$home/home SDL_VIDEODRIVER=${SDL_VIDEODRIVER:-offscreen} SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}

out=$("$panels" --panel audio --snapshot "$home/audio.png" --script \
  "on;engine ffmpeg;eq on;dynnorm off;flat;band 5 6;preset-save $home/p.eqConfig;reset yes;preset-load $home/p.eqConfig;eq on;save-settings $home/s.jss")
echo "$out"
grep -qx 'dialog: Reset all audio effects to their defaults?' <<<"$out"
grep -A3 -x '> reset yes' <<<"$out" | grep -qx 'filter: eq=1 freqset=0 bands=0,6,3,-2,0,2,5,7,8,5 dynnorm=0'
grep '^filter: ' <<<"$out" | tail -1 | grep -qx 'filter: eq=1 freqset=0 bands=0,0,0,0,0,6,0,0,0,0 dynnorm=0'
grep -q '"bandsFreq":\[31.5,64' "$home/p.eqConfig"
[[ -s $home/audio.png ]]
if [[ -n $tone && -f $tone ]]; then
  "$aefx" "$tone" "$home/out.wav" --engine ffmpeg --settings "$home/s.jss"
  python3 - "$tone" "$home/out.wav" <<'PY'
import math, struct, sys
def samples(path):
    d = open(path, 'rb').read()
    i, fmt, data = 12, None, b''
    while i + 8 <= len(d):
        cid, n = d[i:i+4], struct.unpack('<I', d[i+4:i+8])[0]
        if cid == b'fmt ': fmt = struct.unpack('<HHIIHH', d[i+8:i+24])
        if cid == b'data': data = d[i+8:i+8+n]
        i += 8 + n + (n & 1)
    bits = fmt[5]
    k = len(data) // (bits // 8)
    s = [v / 32768.0 for v in struct.unpack('<%dh' % k, data)] if bits == 16 else struct.unpack('<%df' % k, data)
    s = s[len(s) // 4: 3 * len(s) // 4]
    return math.sqrt(sum(v * v for v in s) / len(s))
gain = 20 * math.log10(samples(sys.argv[2]) / samples(sys.argv[1]))
print("gain at 1 kHz: %.2f dB" % gain)
sys.exit(0 if abs(gain - 6.0) <= 0.5 else 1)
PY
fi

mkdir -p "$home/pics"
ffmpeg -loglevel error -y -f lavfi -i "testsrc=s=160x90:r=10" -frames:v 10 -start_number 0 "$home/pics/img%d.png"
echo "not a picture" > "$home/pics/notes.txt"
out=$("$panels" --panel images --play --snapshot "$home/images.png" --script "pick $home/pics;wait-ended;pick cancel;open $home/pics/img3.png;wait-ended")
echo "$out"
grep -qx 'player: ended after 10 frames' <<<"$out"
grep -A1 -x "> open $home/pics/img3.png" <<<"$out" | grep -qx 'page: SetImageSequenceMedia(160, 90, 10)'
grep 'player: ended' <<<"$out" | tail -1 | grep -qx 'player: ended after 1 frames'
grep -A4 -x '> wait-ended' <<<"$out" | grep -qx 'images: folder='"$home"'/pics fps=10 mode=1 size=160x90'
grep '^images: ' <<<"$out" | tail -1 | grep -qx 'images: folder= fps=10 mode=1 size=160x90'

out=$("$panels" --panel video --snapshot "$home/video.png" --script "on;neutral;slider s 1.6;off")
echo "$out"
grep -A2 -x '> neutral' <<<"$out" | grep -qx 'record: brightness=1 contrast=1 saturation=1 hue=0 sharpen=0'
grep -qx 'record: brightness=1 contrast=1 saturation=1.6 hue=0 sharpen=0' <<<"$out"
grep -qx 'page: ChangeCallback(0)' <<<"$out"
[[ -s $home/video.png ]]

if "$panels" --panel sound 2>"$home/err"; then exit 1; fi
grep -q 'audio, video or images' "$home/err"
echo ok
