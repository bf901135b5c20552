#!/usr/bin/env bash
# xorg_dummy_run.sh COMMAND [ARG...]
# Runs COMMAND with an X server of its own whose screen has outputs that can be
# brought up and given a size in millimetres at run time (Xorg with the dummy video
# driver: outputs DUMMY0 to DUMMY15, DUMMY0 at 1024x768; xrandr changes them), so a
# check can add a display or move a window onto a denser one. Xvfb's one output can
# change its mode but never comes or goes. Exits with COMMAND's status; 77 (skipped)
# when Xorg or its dummy driver is not installed or the server cannot start here
# (scripts/setup --tests installs them). The server takes a free display itself
# (-displayfd), as xvfb_run.sh does.
set -u
case "${1:-}" in
  -h | --help)
    echo "usage: xorg_dummy_run.sh COMMAND [ARG...]"
    exit 0
    ;;
  -*)
    echo "xorg_dummy_run.sh: unknown option '$1'" >&2
    exit 2
    ;;
  '')
    echo "usage: xorg_dummy_run.sh COMMAND [ARG...]" >&2
    exit 2
    ;;
esac
skip() {
  echo "xorg_dummy_run.sh: $* (skipped)" >&2
  exit 77
}
command -v Xorg > /dev/null || skip "Xorg is not installed (Debian's xserver-xorg-core)"
command -v xauth > /dev/null || skip "xauth is not installed"
[[ -e /usr/lib/xorg/modules/drivers/dummy_drv.so ]] ||
  skip "the dummy video driver is not installed (Debian's xserver-xorg-video-dummy)"

name=xorg_dummy_run
source "$(dirname "$0")/x_server_lib.sh"

# No input devices (the program's steps come through its own queue), no VT switching.
cat > "$dir/xorg.conf" << 'EOF'
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 2560 1600
  EndSubSection
EndSection
EOF
if ! start_server Xorg -noreset -config "$dir/xorg.conf" -logfile "$dir/xorg.log"; then
  tail -20 "$dir/server.log" >&2
  skip "the X server did not start here"
fi
run_on_server "$@"
