#!/usr/bin/env bash
# with_window_manager.sh WM COMMAND [ARG...]: starts the window manager WM (openbox) on
# $DISPLAY, waits until it has taken the screen (it names its check window on the root
# window), runs COMMAND and ends the window manager again; exits with COMMAND's status.
set -u
wm=$1
shift
command -v "$wm" > /dev/null || { echo "with_window_manager.sh: $wm is not installed (scripts/setup --tests)" >&2; exit 1; }
command -v xprop > /dev/null || { echo "with_window_manager.sh: xprop is not installed (x11-utils)" >&2; exit 1; }
"$wm" > /dev/null 2>&1 &
pid=$!
trap 'kill $pid 2> /dev/null; wait $pid 2> /dev/null' EXIT
for ((i = 0; i < 400; i++)); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2> /dev/null | grep -q "window id" && break
  kill -0 $pid 2> /dev/null || { echo "with_window_manager.sh: $wm ended at its start" >&2; exit 1; }
  sleep 0.05
done
xprop -root _NET_SUPPORTING_WM_CHECK 2> /dev/null | grep -q "window id" ||
  { echo "with_window_manager.sh: $wm did not take the screen" >&2; exit 1; }
"$@"
