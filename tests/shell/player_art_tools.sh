#!/usr/bin/env bash
# The art-font tools, the style links and the ink canvas as a user works them, in
# vorelplayer on an X server of its own (xvfb_run.sh), through its trace and its shots:
#   keep     a fill colour picked in the font builder, Back, quit: "af.xml" holds it for
#            the item, and the next start's notepad shows it on that item's sample
#   front    a click on a notepad sample button, the editor and Options leaves the builder
#            drawn where it was; on the second start in the same home (the history
#            shows) the builder's Apply button is drawn whole and acts
#   savefail "af.xml" that cannot be replaced: the trace says so and the old file stays
#   eqvsp    an "eqvsp" link handed to the playing program, answered Yes: one request
#            for NAME.eqvdat on the style library (127.0.0.1), "EqvDownloaded 1", the style shows
#   eqvrefused  a style installed by a link; then links whose downloads are no style (an HTML page,
#            an empty file, a ZIP without style.eqvdef): each is told ("EQV ERROR! ... was not
#            installed: why"), DlStyle.eqvdat stays byte for byte, no checked copy is left
#   pack     a "vorelafp" link answered Yes: the pack from the same kind of server
#            recolours the builder's swatch; also when the notepad was closed (Back)
#            before the download ended
#   ink      "Load ink stroke", then a drag: pixels change along the drag and not at its
#            mirror about the centre; the painting's stroke stands in the window's middle
#   cover    "EQ options" over a song with a green cover: green in the picture row
# usage: player_art_tools.sh CASE PROGRAM FIXTURES PNG_PROBE PINTLE_REPLAY
set -u
case_=$1 prog=$2 fixtures=$3 probe=$4 replay=$5
source "$(dirname "$0")/e2e_lib.sh"
scratch PLAYER_ART_TOOLS_KEEP
export VORELPLAYER_PICKER=inapp
here=$(cd "$(dirname "$0")" && pwd)
store='{"gestureHintShowed":1,"HideInst":1}'
server_pid=''
stop_server() { [[ -n "$server_pid" ]] && kill "$server_pid" 2> /dev/null && wait "$server_pid" 2> /dev/null; server_pid=''; }
trap 'stop_server; [[ -n "$keep_dir" ]] && cp "$work"/*.png "$work"/*.trace "$work"/*.log "$keep_dir"/ 2>/dev/null; rm -rf "$work"' EXIT

# home [STORE]: a fresh home past the first starts (no hint, no rating prompt).
home() {
  fresh_home "${1:-$store}"
  mkdir -p "$work/home/roaming"
  printf '{"rc":10}' > "$work/home/roaming/rmglobal.jss"
}
# run NAME SECONDS INPUT [ARGS...]: one start of the program in the current home,
# trace in $work/NAME.trace.
run() {
  local name=$1 seconds=$2 input=$3
  shift 3
  trace="$work/$name.trace"
  (cd "$work" && VORELPLAYER_TRACE="$trace" timeout 150 "$xvfb_run" -s "-screen 0 1280x800x24" "$prog" \
    --quit-after "$seconds" --audio-out null --input "$input" "$@" > "$work/$name.out" 2>&1)
  local rc=$?
  ((rc == 0)) || { cat "$work/$name.out"; fail "$name: the program ended with $rc"; }
}
diffs() { python3 "$probe" "$1" diff "$2" "${@:3}"; }
# serve FOLDER DELAY: the folder on 127.0.0.1 at $port, each answer DELAY seconds late;
# its requests in $work/requests.log.
serve() {
  rm -f "$work/port" "$work/requests.log"
  touch "$work/requests.log"
  python3 "$here/local_http_server.py" "$1" "$work/port" "$work/requests.log" "$2" &
  server_pid=$!
  for ((i = 0; i < 100; ++i)); do [[ -s "$work/port" ]] && break; sleep 0.1; done
  port=$(cat "$work/port" 2> /dev/null) || fail "the local server did not start"
}
# second_start TEXT ARG...: once the running program's trace holds TEXT, a second start
# in the same home hands its arguments to it (run it in the background beside run).
second_start() {
  local text=$1
  shift
  for ((i = 0; i < 600; ++i)); do grep -qF -- "$text" "$trace" 2> /dev/null && break; sleep 0.1; done
  VORELPLAYER_TRACE="$work/second.trace" timeout 60 "$prog" "$@" > "$work/second.out" 2>&1
}
# near PNG X0 Y0 X1 Y1 RRGGBB [TOLERANCE]: how many pixels of the box are within the tolerance
# (48 unless given) of the colour in every channel.
near() {
  python3 - "$probe" "$@" <<'PY'
import sys
src = open(sys.argv[1]).read()
exec(src[:src.index("\ndef main")])  # read_png of the probe
w, h, ch, rows = read_png(sys.argv[2])
x0, y0, x1, y1 = (int(v) for v in sys.argv[3:7])
want = [int(sys.argv[7][i:i + 2], 16) for i in (0, 2, 4)]
tolerance = int(sys.argv[8]) if len(sys.argv) > 8 else 48
print(sum(1 for y in range(y0, y1) for x in range(x0, x1)
          if all(abs(rows[y][x * ch + c] - want[c]) <= tolerance for c in range(3))))
PY
}
# colour_box PNG X0 Y0 X1 Y1 RRGGBB TOLERANCE [PNG2]: "X0 Y0 X1 Y1" of the box's pixels near
# the colour (in both shots when a second is given: what stands still).
colour_box() {
  python3 - "$probe" "$@" <<'PY'
import sys
src = open(sys.argv[1]).read()
exec(src[:src.index("\ndef main")])  # read_png of the probe
shots = [read_png(p) for p in [sys.argv[2]] + sys.argv[9:10]]
x0, y0, x1, y1 = (int(v) for v in sys.argv[3:7])
want = [int(sys.argv[7][i:i + 2], 16) for i in (0, 2, 4)]
tolerance = int(sys.argv[8])
xs, ys = [], []
for y in range(y0, y1):
    for x in range(x0, x1):
        if all(all(abs(rows[y][x * ch + c] - want[c]) <= tolerance for c in range(3)) for _, _, ch, rows in shots):
            xs.append(x); ys.append(y)
print(f"{min(xs)} {min(ys)} {max(xs)} {max(ys)}" if xs else "none")
PY
}
# The notepad and its font builder from the settings: the gear, Subtitles, the list's
# end, "Art-font editor...". Each step waits for the trace line of the one before; the
# last waits until the builder's buttons have popped in (slow machines draw fewer frames).
# (With "shown": a start that shows its history has its controls shown already.)
notepad_steps() {
  local first="0.5 wait overlay: shown;"
  [[ "${1:-}" == shown ]] && first=""
  echo "$first 1 click 387,667; 1 wait settings: Quenda.MiscPage shown; 1.5 click 60,114;
        1.5 wait SubtitleSettingsPage shown; 2.5 wheel 600,400 -60; 3.5 click 325,645; 3.5 wait first frame cleared;
        3.5 wait appear animations ended"
}

case "$case_" in
  keep)
    # The first fill colour of item 0: its swatch, the hue thumb dragged, the square's
    # top right, OK; then Back and the window's close button.
    home
    run keep1 40 "$(notepad_steps); 5 shot $work/keep_open.png; 5.5 click 1036,371; 6.5 drag 660,607 560,607 400;
                  7.5 click 684,434; 8 click 736,637; 8.5 shot $work/keep_picked.png; 9 click 35,80;
                  9 wait showAppBar 1; 10 close"
    colour=$(grep -o "font builder: fill colours [0-9A-F]*" "$trace" | tail -1 | awk '{ print $5 }')
    [[ -n "$colour" && "$colour" != FFFFE040 ]] || fail "the builder took no colour (${colour:-none})"
    has "af.xml saved (current item 0)"
    # item0's first colour in the stored document.
    stored=$(python3 - "$work/home/local/af.xml" <<'PY'
import sys, xml.etree.ElementTree as ET
item = ET.parse(sys.argv[1]).getroot().find("./Resource[@type='Items']/item0/Property[@key='fs']")
print(next((p.get("value") for p in item if p.get("key") == "xColor0"), ""))
PY
)
    [[ "$stored" == "$colour" ]] || fail "af.xml holds $stored for item 0, not the picked $colour"
    # The next start: the notepad's first sample and the builder's swatch show it.
    run keep2 30 "$(notepad_steps); 5.5 shot $work/keep_again.png; 6 close"
    rgb=${colour:2:6}
    # The sample's fill runs from that colour at its top to the second one.
    sample=$(near "$work/keep_again.png" 8 9 58 59 "$rgb" 64) swatch=$(near "$work/keep_again.png" 1024 362 1048 380 "$rgb")
    before=$(near "$work/keep_open.png" 8 9 58 59 "$rgb" 64)
    ((sample > 20 && before < 5)) || fail "the notepad's first sample does not show $colour ($sample pixels, $before before)"
    ((swatch > 300)) || fail "the builder's swatch does not show $colour ($swatch pixels)"
    echo "ok: $colour picked, stored in af.xml, shown again on the sample ($sample pixels) and the swatch"
    ;;
  front)
    # Clicks on the notepad: its first sample (the item the builder already shows), the
    # editor, Options, then the second sample.
    home
    # A sample's click shows the builder again and Options opens its panel: each pops in, and
    # its shot waits for the appear animations to end (a slow machine draws few frames, and
    # each frame steps an animation by 33 ms at most). The editor's click animates nothing.
    run front1 60 "$(notepad_steps); 6 shot $work/front_before.png; 6.5 click 33,34; 6.5 wait art-font item 0 selected;
                   6.5 wait appear animations ended; 7 shot $work/front_sample0.png; 7.5 click 400,400;
                   9.5 shot $work/front_editor.png; 10 click 282,80; 10 wait appear animations ended;
                   10.5 shot $work/front_options.png; 11 click 83,34; 11 wait art-font item 1 selected;
                   11 wait appear animations ended; 11.5 shot $work/front_sample1.png; 12 close"
    for shot in sample0 editor options; do
      n=$(diffs "$work/front_before.png" "$work/front_$shot.png" 900 120 1280 720)
      ((n < 100)) || fail "the builder changed after the click ($shot: $n pixels)"
    done
    # Item 1 in the builder: its content changes, its caption and its buttons stay.
    content=$(diffs "$work/front_before.png" "$work/front_sample1.png" 900 150 1280 630)
    frame=$(($(diffs "$work/front_before.png" "$work/front_sample1.png" 900 120 1280 146) +
             $(diffs "$work/front_before.png" "$work/front_sample1.png" 900 640 1280 670)))
    ((content > 500 && frame < 20)) || fail "the builder did not show item 1 in place ($content content, $frame frame pixels)"
    # The second start in the same home, nothing playing: the history shows, then the notepad.
    run front2 30 "0.4 shot $work/front_start.png; $(notepad_steps shown); 5.5 shot $work/front_again.png;
                   6 click 951,653; 6 wait font builder: Apply; 7 close"
    n=$(diffs "$work/front_before.png" "$work/front_again.png" 900 636 1000 672)
    ((n < 20)) || fail "the builder's Apply button is not drawn whole on the second start ($n pixels differ)"
    has "font builder: Apply"
    echo "ok: the builder stays in front of the notepad's clicks ($content pixels of item 1); Apply acts on the second start"
    ;;
  ink)
    # One stroke across an 800 x 600 painting; then tone.flac plays, "More...", "Load ink
    # stroke", the painting in the picker (after the home's folders), Open; a drag.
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
    home
    cp "$work/painting.sdsave" "$work/home/"
    run ink 40 "0.5 wait first analysed frame applied; 1 click 743,210; 1 wait more effects shown;
                1.5 click 759,245; 1.5 wait entries listed; 2.2 click 260,225; 2.6 click 785,512; 2.6 wait ink painting;
                4 shot $work/ink_loaded.png; 4.5 click 100,650; 6.5 shot $work/ink_before.png; 7 drag 200,200 450,300 700;
                7.8 wait Pintle: stroke of; 9 shot $work/ink_after.png; 9.5 close" "$fixtures/tone.flac"
    has "stage: ink painting"
    (($(grep -c "Pintle: stroke of .* points drawn" "$trace") == 1)) || fail "the drag did not make one stroke"
    read -r width height < <(python3 "$probe" "$work/ink_after.png")
    cx=$((width / 2)) cy=$((height / 2))
    # The painting's white stroke (800 x 600 canvas, drawn right of and below its middle)
    # stands in the window's middle; the box below the history, left of the side panel and
    # above the seek bar holds it (white in two shots 2.5 s apart: the fireworks' sparks move).
    read -r x0 y0 x1 y1 < <(colour_box "$work/ink_loaded.png" 0 160 672 455 FFFFFF 40 "$work/ink_before.png")
    [[ -n "${y1:-}" ]] || fail "the loaded painting drew nothing"
    ((x0 > 0 && y0 > 160 && x1 < 671 && y1 < 454)) || fail "the painting's stroke ($x0 $y0 $x1 $y1) leaves the box it is measured in"
    # The painting follows the band levels of each analysed frame: a frame that comes
    # between the shots (the song's silent end) leaves only the stroke's start. The whole
    # stroke (335 x 135 px) is centred in the window, so it starts 167 px left of and 67 px
    # above the middle; its centre is checked when the stroke stands whole in both shots.
    sx=$((cx - 167)) sy=$((cy - 67))
    ((x0 - sx <= 20 && sx - x0 <= 20 && y0 - sy <= 20 && sy - y0 <= 20)) ||
      fail "the painting's stroke starts at $x0,$y0, not within 20 px of $sx,$sy (where a stroke centred in the window starts)"
    mx=$(((x0 + x1) / 2)) my=$(((y0 + y1) / 2))
    if ((x1 - x0 >= 300)); then
      ((mx - cx <= 20 && cx - mx <= 20 && my - cy <= 20 && cy - my <= 20)) ||
        fail "the painting's stroke is centred at $mx,$my, not within 20 px of the window's middle $cx,$cy"
    fi
    # Along the drag, away from its ends, the canvas drew; at the mirror of those points about
    # the middle (where a kaleidoscope would copy the stroke) nothing changed.
    along=0 mirrored=0
    for f in 0.3 0.5 0.7; do
      x=$(awk -v f=$f 'BEGIN { printf "%d", 200 + 250 * f }') y=$(awk -v f=$f 'BEGIN { printf "%d", 200 + 100 * f }')
      n=$(diffs "$work/ink_before.png" "$work/ink_after.png" $((x - 8)) $((y - 8)) $((x + 8)) $((y + 8)))
      ((n > 0)) && along=$((along + 1))
      mxp=$((2 * cx - x)) myp=$((2 * cy - y))
      m=$(diffs "$work/ink_before.png" "$work/ink_after.png" $((mxp - 8)) $((myp - 8)) $((mxp + 8)) $((myp + 8)))
      mirrored=$((mirrored + m))
    done
    ((along == 3)) || fail "the drag drew at $along of 3 points along its path"
    ((mirrored == 0)) || fail "the drag drew at its mirror about the middle too ($mirrored pixels): a kaleidoscope copy"
    echo "ok: the painting stands at $mx,$my (window middle $cx,$cy); the drag drew one stroke along its path only"
    ;;
  savefail)
    # The stored document, and in its folder a folder where the new file would be
    # written first: the colour picked is not saved, the old file stays whole.
    home
    cp "$here/../../artfont/media/res/appdata/notepad/af.xml" "$work/home/local/af.xml"
    cp "$work/home/local/af.xml" "$work/af.before"
    mkdir "$work/home/local/af.xml.tmp"
    run savefail 40 "$(notepad_steps); 5.5 click 1036,371; 6.5 drag 660,607 560,607 400; 7.5 click 684,434;
                     8 click 736,637; 8.5 shot $work/savefail_picked.png; 9 click 35,80; 9 wait showAppBar 1; 10 close"
    grep -q "font builder: fill colours" "$trace" || fail "the builder took no colour"
    has "af.xml could not be written; the old file stays"
    grep -q "af.xml saved" "$trace" && fail "a save was reported although the file could not be written"
    cmp -s "$work/af.before" "$work/home/local/af.xml" || fail "af.xml changed although its save failed"
    echo "ok: the failed save is in the trace and af.xml is as it was"
    ;;
  cover)
    # bursts_cover.flac (a lime cover) plays with the picture fireworks on; "EQ options",
    # its list scrolled to the picture row.
    home '{"gestureHintShowed":1,"HideInst":1,"eqvPfOn":1}'
    run cover 40 "0.5 wait first analysed frame applied; 1.5 shot $work/cover_playing.png; 2 click 895,81;
                  2 wait page: message EqvOptions; 3 wheel 700,400 -30; 4 shot $work/cover_options.png; 4.5 close" "$fixtures/bursts_cover.flac"
    # The panel (right of x 465, scrolled down to its picture row) shows the cover's lime.
    read -r width height < <(python3 "$probe" "$work/cover_options.png")
    lime=$(near "$work/cover_options.png" 465 0 "$width" "$height" 00FF00 40)
    ((lime > 1500)) || fail "the options panel's picture row does not show the cover ($lime lime pixels)"
    echo "ok: the options panel shows the song's cover ($lime lime pixels)"
    ;;
  eqvsp)
    # The style library on 127.0.0.1: TestStyle.eqvdat, an archive with one style.
    mkdir -p "$work/lib"
    python3 - "$here/../../visualiser/presets/eqvxfw0/style.eqvdef" "$work/lib/TestStyle.eqvdat" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[2], "w") as z:
    z.write(sys.argv[1], "style.eqvdef")
PY
    serve "$work/lib" 0
    home "{\"gestureHintShowed\":1,\"HideInst\":1,\"eqvHintMsg\":1,\"eqvLibBaseUrl\":\"http://127.0.0.1:$port/\"}"
    # The song plays; a second start hands the link over; the question's Yes.
    trace="$work/eqvsp.trace"
    second_start "eqvsp_playing.png" "eqvsp://eqvsp/TestStyle" &
    second=$!
    run eqvsp 50 "0.5 wait first analysed frame applied; 1.5 shot $work/eqvsp_playing.png;
                  1.5 wait activation handed over; 1.5 wait dialog: Download the visualiser style;
                  2.5 shot $work/eqvsp_question.png; 3 click 353,312; 3 wait EQV: style loaded;
                  5 shot $work/eqvsp_style.png; 5.5 close" \
      "$fixtures/bursts_cover.flac"
    wait "$second" || fail "the second start ended with $?"
    grep -q "handed the activation to the running instance" "$work/second.trace" || fail "the second start kept its link"
    [[ "$(cat "$work/requests.log")" == "GET /TestStyle.eqvdat" ]] ||
      fail "the style library got $(wc -l < "$work/requests.log") requests, not one for TestStyle.eqvdat: $(cat "$work/requests.log")"
    has "page: message EqvDownloaded 1 0"
    has "notice: EQV style applied!"
    # The downloaded style is the scene's once the song plays on.
    sed -n '/EqvDownloading/,$p' "$trace" | grep -q "EQV: style loaded" || fail "the downloaded style was not loaded"
    echo "ok: one request for TestStyle.eqvdat, its notice, and the style loaded into the playing scene"
    ;;
  eqvrefused)
    # The style library on 127.0.0.1: TestStyle.eqvdat (a good style) and three that are no style.
    mkdir -p "$work/lib"
    python3 - "$here/../../visualiser/presets/eqvxfw0/style.eqvdef" "$work/lib" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[2] + "/TestStyle.eqvdat", "w") as z:
    z.write(sys.argv[1], "style.eqvdef")
with zipfile.ZipFile(sys.argv[2] + "/NoStyle.eqvdat", "w") as z:
    z.writestr("readme.txt", "no style in here")
open(sys.argv[2] + "/Page.eqvdat", "w").write("<!DOCTYPE html><html><body>Not found</body></html>\n" * 40)
open(sys.argv[2] + "/Empty.eqvdat", "w").close()
PY
    serve "$work/lib" 0
    home "{\"gestureHintShowed\":1,\"HideInst\":1,\"eqvHintMsg\":1,\"eqvLibBaseUrl\":\"http://127.0.0.1:$port/\"}"
    installed="$work/home/local/DlStyle.eqvdat"
    # The good style first (the link's question answered Yes), as a user installs one.
    trace="$work/installed.trace"
    second_start "first analysed frame applied" "eqvsp://eqvsp/TestStyle" &
    second=$!
    run installed 90 "0.5 wait first analysed frame applied; 1 wait activation handed over; 2 click 353,312;
                      2 wait EQV style applied; 2.5 close" "$fixtures/bursts_cover.flac"
    wait "$second" || fail "the second start with TestStyle ended with $?"
    [[ -s "$installed" ]] || fail "TestStyle was not installed as DlStyle.eqvdat"
    cp "$installed" "$work/installed.before"
    # Each refused download in a start of its own: told, and the installed style stays.
    for row in "Page;the downloaded file is not a style archive (ZIP)" "Empty;the downloaded file is not a style archive (ZIP)" \
               "NoStyle;the style archive holds no readable style.eqvdef"; do
      name=${row%%;*} why=${row#*;}
      trace="$work/refused_$name.trace"
      printf '{"rc":10}' > "$work/home/roaming/rmglobal.jss"  # each start as the first past the hints: no rating prompt
      second_start "first analysed frame applied" "eqvsp://eqvsp/$name" &
      second=$!
      run "refused_$name" 90 "0.5 wait first analysed frame applied; 1 wait activation handed over;
                              2 shot $work/refused_${name}_question.png; 2 click 353,312; 2 wait EQV ERROR;
                              3 shot $work/refused_$name.png; 3.5 close" "$fixtures/bursts_cover.flac"
      wait "$second" || fail "the second start with $name ended with $?"
      has "page: message EqvDownloaded 0 0"
      has "notice: EQV ERROR! The style \"$name\" was not installed: $why"
      grep -q "notice: EQV style applied" "$trace" && fail "$name: the refused style was reported applied"
      cmp -s "$work/installed.before" "$installed" || fail "$name: DlStyle.eqvdat changed although the download was refused"
      [[ -e "$installed.new" ]] && fail "$name: the checked copy DlStyle.eqvdat.new was left"
      echo "ok ($name): \"EQV ERROR! The style \"$name\" was not installed: $why\"; DlStyle.eqvdat unchanged"
    done
    [[ "$(grep -c . "$work/requests.log")" == 4 ]] || fail "the style library got: $(cat "$work/requests.log")"
    echo "ok: the installed style stays byte for byte through three refused downloads, each told"
    ;;
  pack)
    # The art-font library on 127.0.0.1: TestPack.wxtsp, whose style fills with cyan.
    mkdir -p "$work/lib"
    python3 - "$work/lib/TestPack.wxtsp" <<'PY'
import sys, zipfile
style = """<?xml version="1.0" encoding="UTF-8"?>
<WXTSP type="TextStylePack">
    <Resource type="FontStyle" name="CpFsTime" load="1">
        <Property key="FontFace" value="DejaVu Sans"/>
        <Property key="iFontWeight" value="700"/>
        <Property key="iColor" value="1"/>
        <Property key="xColor0" value="FF00FFFF"/>
        <Property key="fOlWidth" value="2"/>
        <Property key="xOlColor0" value="FF000080"/>
        <Property key="xOlColor1" value="FF000080"/>
    </Resource>
</WXTSP>
"""
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("TestPack.xml", style)
PY
    # Rows: the server's delay; whether Back closes the notepad before the pack arrives.
    for row in "0 open" "8 closed"; do
      read -r delay closed <<< "$row"
      serve "$work/lib" "$delay"
      home
      printf '{"afPackBase":"http://127.0.0.1:%s/"}' "$port" > "$work/home/local/global.jss"
      # The question's Yes; the notepad and the builder open as the download starts (a quick
      # download may end before). The late one is waited for after Back.
      # With the pack in time, the shot waits for the builder to have popped in (a slow machine
      # draws few frames); the late pack's Back must come before it, whatever the machine.
      settle="1.5 wait appear animations ended;"
      later="4 shot $work/pack_${closed}.png; 4.5 close"
      [[ "$closed" == closed ]] && settle="" && later="3 click 35,80; 3 wait showAppBar 1; 3 wait StylePack: TestPack installed;
                                          3 wait appear animations ended; 7 shot $work/pack_${closed}.png; 7.5 close"
      run "pack_$closed" 50 "0 wait dialog: Download the text-style pack; 1.5 click 513,402; 1.5 wait page: message AFEditor; $settle
                             2.5 shot $work/pack_${closed}_opened.png; $later" "vorelafp://vorelafp/TestPack"
      has "StylePack: TestPack installed"
      stop_server
      [[ "$(cat "$work/requests.log")" == "GET /TestPack.wxtsp" ]] || fail "$closed: the library got: $(cat "$work/requests.log")"
      # The builder's first fill swatch and the notepad's first sample in the pack's cyan.
      swatch=$(near "$work/pack_${closed}.png" 1024 362 1048 380 00FFFF 40)
      before=$(near "$work/pack_${closed}_opened.png" 1024 362 1048 380 00FFFF 40)
      sample=$(near "$work/pack_${closed}.png" 8 9 58 59 00FFFF 40)
      ((swatch > 300)) || fail "$closed: the builder's swatch did not turn cyan ($swatch pixels)"
      ((sample > 100)) || fail "$closed: the notepad's current item is not in the pack's cyan ($sample pixels)"
      if [[ "$closed" == closed ]]; then
        # The late pack: the builder showed the item's own colours until it came, after Back.
        ((before == 0)) || fail "the builder was cyan before the pack came ($before pixels)"
        sed -n '/showAppBar 1/,$p' "$trace" | grep -q "StylePack: TestPack installed" ||
          fail "the pack arrived before the notepad was closed"
      fi
      echo "ok ($closed): the pack recoloured the builder's swatch ($swatch pixels) and the current item ($sample)"
    done
    ;;
  *)
    echo "player_art_tools.sh: unknown case '$case_'" >&2
    exit 2
    ;;
esac
