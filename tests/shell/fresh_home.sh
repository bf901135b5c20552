# Sourced by the program's test scripts (they set $work):
# fresh_home [STORE]: $work/home becomes a fresh VORELPLAYER_HOME with its own runtime folder, whose global
# store (by default) says the gesture hint was shown and hides the usage text.
fresh_home() {
  rm -rf "$work/home" "$work/run"
  mkdir -p "$work/home/local" "$work/run"
  chmod 700 "$work/run"
  printf '%s' "${1:-{\"gestureHintShowed\":1,\"HideInst\":1\}}" > "$work/home/local/lcglobal.jss"
  export VORELPLAYER_HOME="$work/home" XDG_RUNTIME_DIR="$work/run"
}
