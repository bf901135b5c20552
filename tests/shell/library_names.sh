#!/usr/bin/env bash
# A song whose name is not ASCII, chosen in the media library and played, as a user does it:
# vorelplayer in a private X server (xvfb_run.sh) under the "C" locale, driven with --input,
# its trace and the WAV it writes (--audio-out wav:).
# usage: library_names.sh CASE PROGRAM FIXTURES [PNG_PROBE]
#   local    the song in the home's Music folder: the library opens there, the song's tile is clicked
#   server   the song on minidlna (started and stopped here, inside the network namespace netns-run
#            made): the places menu's media servers, the server, its "Browse Folders", the song's
#            folder, the song
#   picture  a picture on minidlna the same way: shown in the window (its two colours in the shot),
#            its tile the thumbnail minidlna made of it
#   album    three tagged songs on minidlna whose track numbers run against their titles: the
#            server's tile shows the server's icon; "Music", "Album", the album: the songs in
#            track order
#   gerbera-album  the same songs on gerbera (which cannot sort and gives an album in track order
#            itself): its icon on its tile; "Audio", "Albums", the album: the songs in track order
set -u
case_name=$1 prog=$2 fixtures=$3 probe=${4:-}
source "$(dirname "$0")/e2e_lib.sh"
upnp_if=${VORELPLAYER_UPNP_IF:-none}  # netns-run's interface (scratch turns the network side off)
# LIBRARY_NAMES_KEEP=DIR keeps the shots and traces there.
scratch LIBRARY_NAMES_KEEP
export LANG=C LC_ALL=C
song="01 – Sóng Eins.mp3"

fresh_home '{"gestureHintShowed":1,"HideInst":1,"flagHinted":136}'
mkdir -p "$VORELPLAYER_HOME/roaming" "$VORELPLAYER_HOME/Music"
printf '{"rc":10}' > "$VORELPLAYER_HOME/roaming/rmglobal.jss"

# run NAME INPUT: one start on a 1280x800 screen; the script closes the window itself.
run() {
  local name=$1 input=$2
  trace="$work/$name.trace"
  VORELPLAYER_TRACE="$trace" timeout 150 "$xvfb_run" -s "-screen 0 1280x800x24" "$prog" --quit-after 100 \
    --audio-out "wav:$work/$name.wav" --input "$input" > "$work/$name.out" 2>&1
  local rc=$?
  ((rc == 0)) || { cat "$work/$name.out"; fail "$name: the program ended with $rc"; }
}
# sound NAME: the WAV holds at least half a second of sound (the song's tone, not silence).
sound() {
  python3 - "$work/$1.wav" "$(dirname "$0")" <<'PY' || fail "$1: no sound in the WAV"
import sys
sys.path.insert(0, sys.argv[2])
from wav_samples import read_first_channel
rate, s = read_first_channel(sys.argv[1])
loud = sum(1 for v in s if abs(v) > 0.05)
print(f"{len(s) / rate:.1f} s written, {loud / rate:.2f} s of it loud")
sys.exit(0 if rate and loud >= rate // 2 else 1)
PY
}

# Once the bars are up: the Open button, then "Media library"; it opens on the Music folder.
open="0 wait commandbar: main; 0.3 click 62,667; 0.3 wait command: 1; 0.6 click 640,360"

case "$case_name" in
local)
  cp "$fixtures/song_id3.mp3" "$VORELPLAYER_HOME/Music/$song"
  run local "$open; 0.6 wait lists 1 items; 1 shot $work/listed.png; 1.2 click 80,110; 1.2 wait media opened;
    4.5 shot $work/playing.png; 5 close"
  has "library: item 0: $song"
  has "page: media opened"
  sound local
  ;;
server | picture | album | gerbera-album)
  peer=minidlnad
  [[ $case_name == gerbera-album ]] && peer=gerbera
  command -v $peer >/dev/null || fail "$peer is not installed (scripts/setup --tests)"
  [[ "$upnp_if" != none && "$upnp_if" != lo ]] || fail "not inside a network namespace of netns-run"
  mkdir -p "$work/served/Songs" "$work/minidlna" "$work/gerbera"
  if [[ $case_name == server ]]; then
    # Without a title tag minidlna lists the song by its file name.
    ffmpeg -loglevel error -i "$fixtures/song_id3.mp3" -map_metadata -1 -c copy "$work/served/Songs/$song" ||
      fail "the untagged song was not made"
  elif [[ $case_name == *album ]]; then
    # Titles in one order, track numbers in another: Brävo is track 1, Charlie 2, Alpha 3.
    for t in "Alpha:3" "Brävo:1" "Charlie:2"; do
      ffmpeg -loglevel error -i "$fixtures/song_id3.mp3" -map_metadata -1 -c copy -metadata title="${t%%:*}" \
        -metadata album="Shelf Album" -metadata artist="Shelf Band" -metadata track="${t##*:}/3" \
        "$work/served/Songs/${t%%:*}.mp3" || fail "the song ${t%%:*} was not made"
    done
  else
    # A picture of two colours (a JPEG: minidlna serves no other pictures): dodger blue on the left, gold on the right.
    ffmpeg -loglevel error -f lavfi -i color=c=0x1E90FF:s=160x240 -f lavfi -i color=c=0xFFD700:s=160x240 \
      -filter_complex hstack -frames:v 1 "$work/served/Songs/Bild Ü.jpg" || fail "the picture was not made"
  fi
  if [[ $peer == gerbera ]]; then
    # gerbera writes its configuration into its home on the first start and imports the folder (its tag
    # reading needs a UTF-8 locale; only the program runs under "C").
    LC_ALL=C.UTF-8 LANG=C.UTF-8 gerbera -e "$upnp_if" -p 49200 -m "$work/gerbera" -f config -a "$work/served" -l "$work/gerbera/gerbera.log" \
      > "$work/gerbera.out" 2>&1 &
  else
    cat > "$work/minidlna.conf" <<CONF
media_dir=$work/served
db_dir=$work/minidlna
log_dir=$work/minidlna
network_interface=$upnp_if
port=8200
friendly_name=Shelf Songs
inotify=no
notify_interval=5
log_level=general,artwork,database,inotify,scanner,metadata,ssdp,tivo=warn,http=debug
CONF
    minidlnad -f "$work/minidlna.conf" -P "$work/minidlna/pid" -S > "$work/minidlna.log" 2>&1 &
  fi
  server=$!
  trap 'kill $server 2>/dev/null; wait $server 2>/dev/null; [[ -n "$keep_dir" ]] && cp "$work"/*.png "$work"/*.trace "$work"/minidlna/*.log "$work"/gerbera/*.log "$keep_dir"/ 2>/dev/null; rm -rf "$work"' EXIT
  if [[ $peer == gerbera ]]; then
    # The album holds its three songs before the program asks (gerbera imports in the background).
    python3 - "$(ip -4 -o addr show "$upnp_if" | awk '{print $4}' | cut -d/ -f1)" <<'PY' || fail "gerbera did not list the album"
import html, re, sys, time, urllib.request
base = f"http://{sys.argv[1]}:49200/upnp/control/cds"
def browse(oid):
    body = ('<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body>'
            '<u:Browse xmlns:u="urn:schemas-upnp-org:service:ContentDirectory:1">'
            f'<ObjectID>{oid}</ObjectID><BrowseFlag>BrowseDirectChildren</BrowseFlag><Filter>*</Filter>'
            '<StartingIndex>0</StartingIndex><RequestedCount>50</RequestedCount><SortCriteria></SortCriteria>'
            '</u:Browse></s:Body></s:Envelope>').encode()
    req = urllib.request.Request(base, body, {"Content-Type": 'text/xml; charset="utf-8"',
                                              "SOAPACTION": '"urn:schemas-upnp-org:service:ContentDirectory:1#Browse"'})
    with urllib.request.urlopen(req, timeout=5) as r:
        return html.unescape(r.read().decode())
def child(oid, title):
    m = re.search(r'<container id="([^"]+)"[^>]*><dc:title>' + re.escape(title) + '<', browse(oid))
    return m.group(1) if m else None
for _ in range(300):
    try:
        audio = child("0", "Audio")
        albums = audio and child(audio, "Albums")
        album = albums and child(albums, "Shelf Album")
        if album and browse(album).count("<item ") == 3:
            sys.exit(0)
    except OSError:
        pass
    time.sleep(0.1)
sys.exit(1)
PY
  else
    # The song is in minidlna's database before the program asks.
    for _ in $(seq 1 100); do grep -q "Scanning .* finished" "$work/minidlna/minidlna.log" 2>/dev/null && break; sleep 0.1; done
  fi
  export VORELPLAYER_UPNP_IF=$upnp_if
  # The places menu's media servers: the server's tile.
  servers="$open; 0.6 wait lists; 1 click 19,20; 1 wait library: places menu shown; 1.5 click 80,219"
  if [[ $case_name == gerbera-album ]]; then
    # Once its icon is on its tile: the server, "Audio", "Albums", the album, each the first of its listing.
    steps="$servers; 1.5 wait thumbnail of gerbera; 2.5 shot $work/servers.png; 3 click 70,100;
      3 wait gerbera\" lists 2; 3.5 click 70,100; 3.5 wait Audio\" lists 6; 4 click 70,100; 4 wait Albums\" lists 1;
      4.5 click 70,100; 4.5 wait Shelf Album\" lists 3; 6 shot $work/album.png; 6.5 close"
  elif [[ $case_name == album ]]; then
    # Once the server's icon is on its tile: the server, its second tile "Music", then "Album" and the album, each the
    # first of its listing.
    steps="$servers; 1.5 wait thumbnail of Shelf Songs; 2.5 shot $work/servers.png; 3 click 70,100;
      3 wait Shelf Songs\" lists 4; 3.5 click 204,100; 3.5 wait Music\" lists 7; 4 click 70,100; 4 wait Album\" lists 1;
      4.5 click 70,100; 4.5 wait Shelf Album\" lists 3;
      6 shot $work/album.png; 6.5 close"
  else
    # The picture's tile is shot once its thumbnail is there.
    listed="lists 1 items"
    [[ $case_name == picture ]] && listed="thumbnail of Bild"
    # Each tile is the first of its listing: the server, "Browse Folders", "Songs", the song or picture.
    steps="$servers; 1.5 wait lists 1 items; 2 click 70,100; 2 wait lists; 2.5 click 70,100; 2.5 wait lists; 3 click 70,100;
      3 wait $listed; 3.5 shot $work/listed.png; 4 click 70,100; 4 wait media opened; 7.5 shot $work/playing.png;
      8 close"
  fi
  run "$case_name" "${SERVER_STEPS:-$steps}"
  if [[ $case_name == *album ]]; then
    has "library: \"Shelf Album\" lists 3 items"
    # The listing's tiles in the order they came: the track numbers' order.
    order=$(tr -d '\r' < "$trace" | sed -n 's/.*library: item \([0-9]\): \(.*\)\.mp3$/\1 \2/p' | tail -3 | tr '\n' ' ')
    [[ $order == "0 Brävo 1 Charlie 2 Alpha " ]] || fail "the album lists '$order', not its track order"
    [[ -s "$work/servers.png" && -s "$work/album.png" ]] || fail "no shot of the server or the album"
    # The server's icon on its tile (the first tile: 8..136, 42..150 above its name): minidlna's red swirl,
    # gerbera's orange flower.
    colour="215 7 81"
    [[ $peer == gerbera ]] && colour="255 117 0"
    python3 "$probe" "$work/servers.png" near 8 42 136 150 $colour > "$work/icon.txt" ||
      fail "the shot of the server tile was not read"
    (($(cat "$work/icon.txt") >= 1000)) ||
      fail "the server's tile shows no icon ($(cat "$work/icon.txt") pixels of its colour)"
    echo "ok: $case_name"
    exit 0
  fi
  has "library: \"Songs\" lists 1 items"
  if [[ $case_name == picture ]]; then
    has "library: item 0: Bild Ü.jpg"
    # Its tile shows the thumbnail minidlna made of it (its JPEG_TN resource), fetched from there.
    has "library: thumbnail of Bild Ü.jpg: 128 x 96"
    grep -q "HTTP REQUEST: GET /Resized/" "$work/minidlna/minidlna.log" || fail "the thumbnail was not asked of minidlna"
    [[ -s "$work/listed.png" && -s "$work/playing.png" ]] || fail "no shot of the tile or the picture"
    pixels "$work/listed.png" <<'PIX' || fail "the picture's tile does not show its thumbnail"
30 100 30 144 255
110 100 255 215 0
PIX
    # The video area beside the library (x 672..1280) shows the picture: blue, then gold.
    pixels "$work/playing.png" <<'PIX' || fail "the shot does not show the picture's two colours"
820 360 30 144 255
1130 360 255 215 0
PIX
  else
    has "library: item 0: $song"
    has "page: media opened"
    sound server
  fi
  # Every open of the song asked for a range the server serves: minidlna refused none.
  ! grep -q "HTTP RESPONSE: HTTP/1.1 416" "$work/minidlna/minidlna.log" ||
    fail "minidlna answered $(grep -c 'HTTP RESPONSE: HTTP/1.1 416' "$work/minidlna/minidlna.log") requests with 416"
  ;;
*)
  echo "unknown case $case_name"
  exit 2
  ;;
esac
echo "ok: $case_name"
