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

name=xvfb_run
source "$(dirname "$0")/x_server_lib.sh"
# shellcheck disable=SC2086  # the server's arguments are words
if ! start_server Xvfb $server_args; then
  echo "xvfb_run.sh: the X server did not start (its output follows)" >&2
  cat "$dir/server.log" >&2
  exit 1
fi
run_on_server "$@"
