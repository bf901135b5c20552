#!/usr/bin/env bash
# The installed desktop files as the desktop's own tools read them:
#  1. the Exec key of the entry for install prefixes with characters the desktop entry
#     specification reserves, each checked by desktop-file-validate (a table);
#  2. `cmake --install` into a prefix with a space in its path: desktop-file-validate and
#     `appstreamcli validate` accept the entry and the AppStream file, nothing of that
#     prefix is written into the build tree, and `gio launch` of the installed entry with
#     a song starts the installed program, which plays it.
# usage: desktop_entry.sh CMAKE SOURCE_DIR BUILD_DIR FIXTURES
set -u
cmake=$1 src=$2 build=$3 fixtures=$4
source "$(dirname "$0")/e2e_lib.sh"
scratch DESKTOP_ENTRY_KEEP
export SDL_VIDEODRIVER=offscreen

# --- 1. Exec for each prefix: what the entry holds (after its string escapes) and validates.
while IFS='|' read -r prefix want; do
  dest="$work/exec"
  rm -rf "$dest"
  DESTDIR="$dest" "$cmake" -DCMAKE_INSTALL_PREFIX="$prefix" -DVP_DESKTOP_IN="$src/assets/desktop/vorelplayer.desktop.in" \
    -P "$src/cmake/install_desktop.cmake" > "$work/exec.log" 2>&1 || { cat "$work/exec.log"; fail "the entry for $prefix was not written"; }
  entry="$dest$prefix/share/applications/vorelplayer.desktop"
  got=$(grep '^Exec=' "$entry")
  [[ "$got" == "Exec=$want %U" ]] || fail "for the prefix '$prefix' the entry has '$got', not 'Exec=$want %U'"
  desktop-file-validate "$entry" || fail "desktop-file-validate rejects the entry for the prefix '$prefix'"
done <<'EOF2'
/usr|/usr/bin/vorelplayer
/opt/pre fix|"/opt/pre fix/bin/vorelplayer"
/opt/it's|"/opt/it's/bin/vorelplayer"
/opt/a$b|"/opt/a\\$b/bin/vorelplayer"
/opt/say "hi"|"/opt/say \\"hi\\"/bin/vorelplayer"
/opt/100%|/opt/100%%/bin/vorelplayer
EOF2

# --- 2. The install into a prefix with a space.
prefix="$work/pre fix/usr"
touch "$work/stamp"
sleep 1
"$cmake" --install "$build" --prefix "$prefix" > "$work/install.log" 2>&1 || { cat "$work/install.log"; fail "cmake --install failed"; }
entry="$prefix/share/applications/vorelplayer.desktop"
meta="$prefix/share/metainfo/org.vorelplayer.VorelPlayer.metainfo.xml"
[[ -f "$entry" && -f "$meta" ]] || fail "the entry or the AppStream file is not installed"
desktop-file-validate "$entry" || fail "desktop-file-validate rejects the installed entry"
appstreamcli validate --no-net "$meta" > "$work/appstream.log" 2>&1 || { cat "$work/appstream.log"; fail "appstreamcli rejects the metainfo"; }
grep -qx "Exec=\"$prefix/bin/vorelplayer\" %U" "$entry" || fail "the entry's Exec is $(grep ^Exec= "$entry")"
# The build tree is as it was: no file there written since the install started names the prefix
# (CMake's own install_manifest.txt aside).
changed=$(find "$build" -newer "$work/stamp" -type f ! -name install_manifest.txt ! -path '*/Testing/*' -print0 |
          xargs -0 -r grep -lF "pre fix/usr" 2>/dev/null)
[[ -z "$changed" ]] || fail "the install wrote into the build tree: $changed"

# gio reads the entry, quotes and all, and starts the installed program with the song.
fresh_home
trace="$work/gio.trace"
cp "$fixtures/tone.wav" "$work/tone.wav"
VORELPLAYER_TRACE="$trace" gio launch "$entry" "$work/tone.wav" > "$work/gio.log" 2>&1 ||
  { cat "$work/gio.log"; fail "gio launch refused the entry"; }
pid=
for _ in $(seq 1 600); do
  for p in /proc/[0-9]*; do
    [[ "$(readlink "$p/exe" 2>/dev/null)" == "$prefix/bin/vorelplayer" ]] && pid=${p#/proc/}
  done
  [[ -n "$pid" ]] && grep -qF "page: media opened" "$trace" 2>/dev/null && break
  sleep 0.1
done
[[ -n "$pid" ]] || fail "gio launch started no $prefix/bin/vorelplayer"
has "program: package $prefix/share/vorelplayer"
has "page: open "
has "page: media opened"
kill "$pid"
for _ in $(seq 1 100); do [[ -e /proc/$pid ]] || break; sleep 0.1; done
echo "ok"
