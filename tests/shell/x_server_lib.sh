#!/usr/bin/env bash
# What xvfb_run.sh and xorg_dummy_run.sh share: a scratch folder with the server's
# cookie, traps that end the command and the server on exit, TERM or INT, the server's
# own choice of a free display (-displayfd 3), and the command run on it.
# Sourced; the caller sets "name" (its script name) first.

dir=$(mktemp -d "${TMPDIR:-/tmp}/$name.XXXXXX") || exit 1
server='' child='' display=''
finish() {
  [[ -n "$child" ]] && kill "$child" 2> /dev/null
  if [[ -n "$server" ]]; then
    kill "$server" 2> /dev/null
    wait "$server" 2> /dev/null
  fi
  rm -rf "$dir"
}
trap finish EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

# The server loads every cookie of its file, whichever display an entry names; the
# command's entry for the display follows once the server has said which it took.
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
xauth -q -f "$dir/auth" add :0 . "$cookie" 2> /dev/null

# start_server SERVER [ARG...]: starts the server (its output in $dir/server.log, the
# display it took written to fd 3) and waits up to 30 s for its display number; answers
# 1 when it did not start.
start_server() {
  "$@" -displayfd 3 -nolisten tcp -auth "$dir/auth" 3> "$dir/display" > "$dir/server.log" 2>&1 &
  server=$!
  for ((i = 0; i < 600; i++)); do
    if read -r display 2> /dev/null < "$dir/display" && [[ "$display" =~ ^[0-9]+$ ]]; then break; fi
    display=''
    kill -0 "$server" 2> /dev/null || break
    sleep 0.05
  done
  [[ -n "$display" ]] || return 1
  xauth -q -f "$dir/auth" add ":$display" . "$cookie" 2> /dev/null
}

# run_on_server COMMAND [ARG...]: runs the command on the display and exits with its status.
# In the background so that TERM reaches the traps; its standard input stays the caller's.
run_on_server() {
  DISPLAY=":$display" XAUTHORITY="$dir/auth" "$@" 0<&0 &
  child=$!
  wait "$child"
  local rc=$?
  child=''
  exit "$rc"
}
