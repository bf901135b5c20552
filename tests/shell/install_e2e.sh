#!/usr/bin/env bash
# The program installed as a Linux program. `cmake --install` into a scratch
# prefix lays out bin/, lib/vorelplayer/, share/vorelplayer/ and the desktop
# files (a valid desktop entry, the icon at its sizes, the file types), all real
# files; the prefix is then moved, so nothing can lean on a path of the build,
# and the program runs from a working folder of its own with a home of its own:
#  1. quad10.mp4 under a real X server: the four quadrants in the window snapshot;
#  2. tone.wav: the audio effect plug-in attached from lib/vorelplayer;
#  3. Settings > Subtitles > "Art-font editor..." by clicks: the notepad and the
#     font builder show, and no GUI file is missing;
# and the build tree's program opens the same editor from that outside folder.
# usage: install_e2e.sh CMAKE BUILD_DIR FIXTURES PNG_PROBE
set -u
cmake=$1 build=$2 fixtures=$3 probe=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export SDL_AUDIODRIVER=dummy VORELPLAYER_UPNP_IF=none VORELPLAYER_MPRIS=0
unset VORELPLAYER_ASSETS
trace=/dev/null
source "$(dirname "$0")/e2e_lib.sh"
if command -v Xvfb >/dev/null; then
  export SDL_VIDEODRIVER=x11
  run=("$xvfb_run" -s "-screen 0 1280x1024x24")
else
  export SDL_VIDEODRIVER=offscreen
  run=()
fi

hasnt() { ! grep -qiE -- "$1" "$trace" || fail "the trace has '$(grep -iE -- "$1" "$trace" | head -n 1)'"; }

# --- the install
prefix="$work/stage/usr"
"$cmake" --install "$build" --prefix "$prefix" > "$work/install.log" 2>&1 || { cat "$work/install.log"; fail "cmake --install failed"; }
for f in bin/vorelplayer lib/vorelplayer/effects.json lib/vorelplayer/libQuendaVE.so lib/vorelplayer/libQuendaVEAEQ.so \
         share/vorelplayer/res/gui/resources.xml share/vorelplayer/res/gui/LoNotepad.layout share/vorelplayer/guiNoDir.zip \
         share/vorelplayer/strings/en-US/Resources.strings share/applications/vorelplayer.desktop \
         share/mime/packages/vorelplayer.xml share/icons/hicolor/scalable/apps/vorelplayer.svg; do
  [[ -f "$prefix/$f" ]] || fail "$f is not installed"
done
links=$(find "$prefix" -type l)
[[ -z "$links" ]] || fail "the install has links: $links"
[[ ! -e "$prefix/share/vorelplayer/.assembled" && ! -e "$prefix/share/vorelplayer/desktop" ]] ||
  fail "build-only files are in the installed package"
# The desktop entry is valid and starts the installed program.
entry="$prefix/share/applications/vorelplayer.desktop"
desktop-file-validate "$entry" || fail "desktop-file-validate rejects the entry"
grep -qx "Exec=$prefix/bin/vorelplayer %U" "$entry" || fail "the entry's Exec is $(grep ^Exec= "$entry")"
# The icon at each of its sizes.
for size in 16 32 48 64 128 256; do
  png="$prefix/share/icons/hicolor/${size}x${size}/apps/vorelplayer.png"
  [[ -f "$png" ]] || fail "no ${size} px icon"
  [[ "$(python3 "$probe" "$png")" == "$size $size" ]] || fail "the ${size} px icon is $(python3 "$probe" "$png")"
done
# The file types the entry lists that the shared database lacks, read by the database's own tool.
if command -v update-mime-database >/dev/null; then
  cp -r "$prefix/share/mime" "$work/mime"
  update-mime-database "$work/mime" > "$work/mime.log" 2>&1 || { cat "$work/mime.log"; fail "update-mime-database rejects the file types"; }
  for t in vmppl:application/x-vorelplayer-playlist sdsave:application/x-vorelplayer-painting \
           eqvdat:application/x-vorelplayer-eqv-style; do
    grep -qF "${t#*:}:*.${t%%:*}" "$work/mime/globs2" || fail "no type for *.${t%%:*}"
    grep -q "^MimeType=.*${t#*:};" "$entry" || fail "the entry does not list ${t#*:}"
  done
fi

# The prefix moves: the program finds its folders from where it is now.
mv "$work/stage" "$work/moved"
prefix="$work/moved/usr"
outside="$work/outside"
mkdir -p "$outside"
cp "$fixtures/quad10.mp4" "$fixtures/tone.wav" "$outside/"
cd "$outside"

# --- 1. the picture
fresh_home
trace="$work/quad.trace"
VORELPLAYER_TRACE="$trace" timeout 60 "${run[@]}" "$prefix/bin/vorelplayer" --quit-after 4 --window-snapshot S.png quad10.mp4
rc=$?
((rc == 0)) || fail "the installed program ended with $rc"
has "program: package $prefix/share/vorelplayer, plug-ins $prefix/lib/vorelplayer"
has "page: media opened"
[[ "$(python3 "$probe" S.png)" == "640 360" ]] || fail "S.png is $(python3 "$probe" S.png), not 640 x 360"
# Red top left, green top right, blue bottom left, white bottom right.
pixels S.png <<'EOF' || fail "the window snapshot does not show the four quadrants"
160 90 255 0 0
480 90 0 255 0
160 270 0 0 255
480 270 255 255 255
EOF

# --- 2. the audio plug-in
fresh_home
trace="$work/tone.trace"
VORELPLAYER_TRACE="$trace" timeout 60 "${run[@]}" "$prefix/bin/vorelplayer" --quit-after 3 tone.wav
rc=$?
((rc == 0)) || fail "the installed program ended with $rc on tone.wav"
has "media: effect QuendaVEAEQ.AeqEffect attached"

# --- 3. the art-font editor, from the installed program and from the build tree's
# The command bar's settings button, the Subtitles page scrolled to its end, its "Art-font editor..." button.
clicks="0.5 wait overlay: shown; 1 click 387,667; 1 wait settings: Quenda.MiscPage shown; 1.5 click 42,114;
        1.5 wait SubtitleSettingsPage shown; 2.5 wheel 600,400 -60; 3.5 click 325,645"
for prog in "$prefix/bin/vorelplayer" "$build/vorelplayer"; do
  fresh_home
  trace="$work/editor.trace"
  rm -f editor.png
  VORELPLAYER_TRACE="$trace" timeout 90 "${run[@]}" "$prog" --quit-after 14 --window-snapshot editor.png --input "$clicks"
  rc=$?
  [[ -s editor.png ]] || fail "$prog ended with $rc and wrote no snapshot"
  has "page: settings shown"
  has "page: message tweakFont"
  hasnt "frame failed|device lost|OnDeviceLost|not found"
  # The GUI log names a file it could not read as an error (and a layout without it as "No root widget").
  guilog="$work/home/temp/MyGUI.log"
  [[ -f "$guilog" ]] || fail "$prog wrote no GUI log"
  if grep -qE '\|  Error  \||not found|No root widget' "$guilog"; then
    grep -E '\|  Error  \||not found|No root widget' "$guilog"
    fail "$prog: the GUI did not find its files"
  fi
  # The notepad's Back button and the font builder's title bar over the editor's page.
  pixels editor.png <<'EOF' || fail "$prog: the snapshot does not show the notepad and the font builder"
20 72 63 111 184
50 90 63 111 184
1000 125 53 84 138
600 400 18 22 30
EOF
  ((rc == 0)) || fail "$prog ended with $rc after the editor was shown"
done
echo "ok"
