#!/usr/bin/env bash
# full_disk.sh TEST_BINARY FILTER: runs the binary's cases of FILTER with VP_FULL_DISK_DIR naming a 256 KB
# tmpfs of a mount namespace of their own (unshare -rm), so a write meets a full disk; 77 (skipped) where no
# such namespace can be made.
set -u
bin=$1 filter=$2
unshare -rm true 2>/dev/null || { echo "no private mount namespace here"; exit 77; }
exec unshare -rm sh -c 'd=$(mktemp -d) && mount -t tmpfs -o size=256k tmpfs "$d" &&
  VP_FULL_DISK_DIR="$d" exec "$0" --gtest_filter="$1"' "$bin" "$filter"
