# Pieces the program's end-to-end scripts share (sourced). The script sets
# work (its scratch folder), trace (the trace file of the current run) and,
# for pixels, probe (tools/page-sim/png_probe.py).

fail() {
  echo "FAIL: $*"
  echo "--- trace"; cat "$trace" 2>/dev/null
  exit 1
}
has() { grep -qF -- "$1" "$trace" || fail "the trace has no '$1'"; }

source "$(dirname "${BASH_SOURCE[0]}")/fresh_home.sh"
# The program's starts run on an X server of their own (parallel checks never share one).
xvfb_run="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/xvfb_run.sh"

# scratch KEEP_VARIABLE: $work becomes a scratch folder, removed at exit; when the
# variable named (e.g. PLAYER_CONTROLS_KEEP) holds a folder, the shots and traces
# are copied there first. The program then runs in a private X server, no sound out.
scratch() {
  work=$(mktemp -d)
  keep_dir=${!1:-}
  trap 'rm -rf "$work"' EXIT
  [[ -n "$keep_dir" ]] && trap 'cp "$work"/*.png "$work"/*.trace "$keep_dir"/ 2>/dev/null; rm -rf "$work"' EXIT
  export SDL_AUDIODRIVER=dummy VORELPLAYER_UPNP_IF=none VORELPLAYER_MPRIS=0 LIBGL_ALWAYS_SOFTWARE=1
  unset SDL_VIDEODRIVER
  trace=/dev/null
}

# Pixels of a PNG against the colours wanted, one "X Y R G B" line each on
# stdin, each channel within 40; names the first point that is off.
pixels() {
  local png=$1 points=() want=() x y r g b
  while read -r x y r g b; do points+=("$x" "$y"); want+=("$r $g $b"); done
  python3 - "$(python3 "$probe" "$png" pixel "${points[@]}")" "${want[@]}" <<'PY'
import sys
got = [tuple(int(v) for v in line.split()) for line in sys.argv[1].splitlines()]
for i, (g, w) in enumerate(zip(got, sys.argv[2:])):
    w = tuple(int(v) for v in w.split())
    if any(abs(a - b) > 40 for a, b in zip(g, w)):
        sys.exit(f"point {i} is {g}, not about {w}")
PY
}
