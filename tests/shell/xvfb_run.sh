#!/usr/bin/env bash
# xvfb_run.sh [-a] [-s "SERVER ARGS"] COMMAND [ARG...]
# Runs COMMAND with a virtual X server (Xvfb) of its own and exits with its status.
# Unlike xvfb-run -a, the server takes a free display itself (-displayfd): checks run
# side by side never race for one display number, and a command never ends up on
# another check's server (xvfb-run gives up after ten taken numbers and runs the
# command on the last one anyway). TERM or INT (a timeout) ends the command and the
# server. -a is taken and ignored, so that a call of xvfb-run -a reads the same.
set -u
server_args="-screen 0 1280x1024x24"
while (($# > 0)); do
  case "$1" in
    -a) shift ;;
    -s)
      (($# >= 2)) || { echo "xvfb_run.sh: -s needs the server's arguments" >&2; exit 2; }
      server_args=$2
      shift 2
      ;;
    -h | --help)
      echo "usage: xvfb_run.sh [-a] [-s \"SERVER ARGS\"] COMMAND [ARG...]"
      exit 0
      ;;
    -*)
      echo "xvfb_run.sh: unknown option '$1'" >&2
      exit 2
      ;;
    *) break ;;
  esac
done
(($# > 0)) || { echo "usage: xvfb_run.sh [-a] [-s \"SERVER ARGS\"] COMMAND [ARG...]" >&2; exit 2; }
command -v Xvfb > /dev/null && command -v xauth > /dev/null ||
  { echo "xvfb_run.sh: Xvfb and xauth are needed (Debian's xvfb and xauth)" >&2; exit 1; }

dir=$(mktemp -d "${TMPDIR:-/tmp}/xvfb_run.XXXXXX") || exit 1
server='' child=''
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
# shellcheck disable=SC2086  # the server's arguments are words
Xvfb -displayfd 3 -nolisten tcp -auth "$dir/auth" $server_args 3> "$dir/display" > "$dir/server.log" 2>&1 &
server=$!
display=''
for ((i = 0; i < 600; i++)); do
  if read -r display 2> /dev/null < "$dir/display" && [[ "$display" =~ ^[0-9]+$ ]]; then break; fi
  display=''
  kill -0 "$server" 2> /dev/null || break
  sleep 0.05
done
if [[ -z "$display" ]]; then
  echo "xvfb_run.sh: the X server did not start (its output follows)" >&2
  cat "$dir/server.log" >&2
  exit 1
fi
xauth -q -f "$dir/auth" add ":$display" . "$cookie" 2> /dev/null

# In the background so that TERM reaches the traps; its standard input stays the caller's.
DISPLAY=":$display" XAUTHORITY="$dir/auth" "$@" 0<&0 &
child=$!
wait "$child"
rc=$?
child=''
exit "$rc"
