#!/usr/bin/env bash
# What the player opens, keeps and tells when what it is given or what it stored is not what it should be,
# driven as the user would: vorelplayer in a private X server (xvfb_run.sh), its trace and its stores.
#   player_robust.sh fifo PROGRAM FIXTURES        a pipe, clip.mp4 and a missing file started together,
#       the window closed once clip.mp4 opened: the program ends with 0 within 10 s of the page taking the
#       files (the time is printed), clip.mp4 plays, the notice names the other two
#   player_robust.sh special PROGRAM FIXTURES     /dev/zero and /proc/self/mem among the files: neither is
#       opened, both are named in the notice, clip.mp4 plays
#   player_robust.sh handover PROGRAM FIXTURES    second starts with a pipe, /dev/zero and a missing file are
#       each answered with a notice in the running program; 40 idle connections on the instance socket do not
#       keep a real second start (clip.mp4) from being handed over and played
#   player_robust.sh ppl PROGRAM FIXTURES TOOLS   "ppl.dat" with a damaged record between two good ones: after
#       a start both good records are still there, the damaged file is kept as "ppl.dat.bad" and the notice
#       names ppl.dat
#   player_robust.sh stores PROGRAM FIXTURES      damaged "lcglobal.jss", "FutureAccessList.json" and
#       "MostRecentlyUsedList.json" and a "LocalSettings.json" with a byte-order mark: each damaged store is
#       named once in a notice and kept as ".bad", the lists are written again and keep working (the played
#       file is remembered in both), the store with the mark keeps its value
#   player_robust.sh bigstore PROGRAM FIXTURES    a 44 MB "lcglobal.jss" is not read: it is kept as ".bad",
#       the notice says it is too large, and the store saved at the exit is a small one
#   player_robust.sh temporaries PROGRAM FIXTURES temporaries of killed saves and downloads of an earlier
#       run are gone after a start; a file of the user's of a like name stays
#   player_robust.sh picture PROGRAM FIXTURES     damaged pictures (cut short, noise after the header) get the
#       ERROR notice a damaged video gets; a good picture still shows
#   player_robust.sh vmppl PROGRAM FIXTURES       with a playlist of 2, ".vmppl" files of random bytes, of
#       UTF-16 text and empty are each handed over: the playlist stays the 2 and the user is told
set -u
mode=$1 prog=$2 fixtures=$3 tools=${4:-}
source "$(dirname "$0")/e2e_lib.sh"
scratch PLAYER_ROBUST_KEEP
store='{"gestureHintShowed":1,"HideInst":1}'

# run NAME LIMIT SECONDS [ARGS...]: one start that quits after SECONDS; it must end by itself with 0 within
# LIMIT seconds (a hang is killed there and fails). Trace in $work/NAME.trace, output in $work/NAME.out.
run() {
  local name=$1 limit=$2 seconds=$3
  shift 3
  trace="$work/$name.trace"
  local began=$SECONDS
  VORELPLAYER_TRACE="$trace" timeout -s KILL "$limit" "$xvfb_run" -s "-screen 0 1280x800x24" "$prog" \
    --quit-after "$seconds" --audio-out null "$@" > "$work/$name.out" 2>&1
  local rc=$?
  took=$((SECONDS - began))
  ((rc == 0)) || { cat "$work/$name.out"; fail "$name: the program ended with $rc (137: killed at $limit s)"; }
}
# run_within NAME LIMIT TEXT SECONDS [ARGS...]: as run, but the limit is counted from the moment the trace
# holds TEXT (waited for at most 120 s: the X server's and the graphics' start are slow on a loaded machine);
# the program must be gone, with 0, within LIMIT seconds of it. $took is then the time from TEXT to its end.
run_within() {
  local name=$1 limit=$2 text=$3 seconds=$4
  shift 4
  trace="$work/$name.trace"
  VORELPLAYER_TRACE="$trace" timeout -s KILL 180 "$xvfb_run" -s "-screen 0 1280x800x24" "$prog" \
    --quit-after "$seconds" --audio-out null "$@" > "$work/$name.out" 2>&1 &
  local pid=$! began
  for _ in $(seq 2400); do grep -qF -- "$text" "$trace" 2> /dev/null && break; kill -0 "$pid" 2> /dev/null || break; sleep 0.05; done
  grep -qF -- "$text" "$trace" 2> /dev/null || { wait "$pid"; cat "$work/$name.out"; fail "$name: the program never traced '$text'"; }
  began=${EPOCHREALTIME/./}
  while kill -0 "$pid" 2> /dev/null; do
    if ((${EPOCHREALTIME/./} - began > limit * 1000000)); then
      kill -KILL -- "-$pid" 2> /dev/null  # timeout leads a process group of its own: X server and program
      wait "$pid"
      fail "$name: the program was still running $limit s after it traced '$text'"
    fi
    sleep 0.05
  done
  wait "$pid"
  local rc=$?
  took=$(((${EPOCHREALTIME/./} - began) / 100000))
  took="$((took / 10)).$((took % 10))"
  ((rc == 0)) || { cat "$work/$name.out"; fail "$name: the program ended with $rc"; }
}
# notice TEXT: a notice of the last run holds TEXT (its line breaks written as \n in the trace).
notice() { grep -F "notice: " "$trace" | grep -qF -- "$1" || fail "no notice holds '$1'"; }
# socket_up: waits (at most 30 s) until the running instance listens.
socket_up() {
  for _ in $(seq 300); do [[ -S "$VORELPLAYER_HOME/run/vorelplayer.sock" ]] && return 0; sleep 0.1; done
  fail "the first start never listened"
}
# wait_trace TEXT: waits (at most 30 s) until the running instance's trace holds TEXT.
wait_trace() {
  for _ in $(seq 300); do grep -qF -- "$1" "$trace" 2>/dev/null && return 0; sleep 0.1; done
  fail "the running instance never traced '$1'"
}

case "$mode" in
fifo)
  fresh_home "$store"
  mkfifo "$work/pipe.mp4"
  cp "$fixtures/clip.mp4" "$work/clip.mp4"
  # From the moment the page takes the files (the pipe among them) the program must be gone within 10 s; the
  # window is closed as soon as clip.mp4 opened (--quit-after 30 would be far beyond the limit).
  run_within fifo 10 "page: open $work/pipe.mp4" 30 --input "0 wait page: media opened; 0.5 close" \
    "$work/pipe.mp4" "$work/clip.mp4" "$work/missing.mp4"
  has "page: media opened"
  has "playlist: count 1, current 0: $work/clip.mp4"
  notice '"pipe.mp4": it is a pipe (FIFO), not a file'
  notice '"missing.mp4": it does not exist'
  grep -qF "cannot open '$work/pipe.mp4': it is a pipe" "$work/fifo.out" || fail "the start did not say the pipe is refused"
  echo "pipe.mp4 + clip.mp4 + missing.mp4: exit 0 ${took} s after the page took the files (closed 0.5 s after clip.mp4 opened); clip.mp4 played; the notice names pipe.mp4 and missing.mp4"
  ;;
special)
  fresh_home "$store"
  cp "$fixtures/clip.mp4" "$work/clip.mp4"
  run special 30 3 /dev/zero /proc/self/mem "$work/clip.mp4"
  has "page: media opened"
  has "playlist: count 1, current 0: $work/clip.mp4"
  notice '"zero": it is a device, not a file'
  notice '"mem": it is a special file of the system, not a media file'
  echo "/dev/zero + /proc/self/mem + clip.mp4: neither special file opened, both named; clip.mp4 played"
  ;;
handover)
  fresh_home "$store"
  mkfifo "$work/pipe.mp4"
  cp "$fixtures/clip.mp4" "$work/clip.mp4"
  trace="$work/first.trace"
  VORELPLAYER_TRACE="$trace" timeout -s KILL 60 "$xvfb_run" -s "-screen 0 1280x800x24" "$prog" --quit-after 20 \
    --audio-out null > "$work/first.out" 2>&1 &
  first=$!
  socket_up
  for row in 'pipe.mp4|it is a pipe (FIFO), not a file' 'zero|it is a device, not a file' \
             'missing.mp4|it does not exist'; do
    name=${row%%|*} words=${row#*|}
    case $name in zero) path=/dev/zero ;; *) path="$work/$name" ;; esac
    timeout 20 "$prog" "$path" > "$work/second.out" 2>&1 || { cat "$work/second.out"; fail "the second start with $name ended with $?"; }
    grep -qF "cannot open '$path': $words" "$work/second.out" || { cat "$work/second.out"; fail "the second start did not say why $name is refused"; }
    wait_trace "notice: Cannot open:\\n\"$name\": $words"
    echo "second start with $name: told in the running program: $words"
  done
  # 40 idle connections (more than the 32 served at once), then a real second start.
  python3 - "$VORELPLAYER_HOME/run/vorelplayer.sock" "$work/idle.ready" "$work/idle.stop" <<'PY' &
import os, socket, sys, time
held = []
for _ in range(40):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(sys.argv[1])
    held.append(s)
    time.sleep(0.02)
open(sys.argv[2], "w").close()
while not os.path.exists(sys.argv[3]):
    time.sleep(0.1)
PY
  idle=$!
  for _ in $(seq 100); do [[ -e "$work/idle.ready" ]] && break; sleep 0.1; done
  [[ -e "$work/idle.ready" ]] || fail "the idle connections were not made"
  timeout 20 "$prog" "$work/clip.mp4" > "$work/real.out" 2>&1 || { cat "$work/real.out"; fail "the real second start ended with $?"; }
  touch "$work/idle.stop"
  wait "$idle"
  wait_trace "page: open $work/clip.mp4"
  wait_trace "page: media opened"
  has "the oldest idle one was dropped"
  wait "$first" || fail "the first start ended with $?"
  echo "40 idle connections, then a second start with clip.mp4: handed over and played"
  ;;
ppl)
  fresh_home '{"gestureHintShowed":1,"HideInst":1,"pplOn":1}'
  python3 - "$work/home/local/ppl.dat" <<'PY'
import struct, sys
def record(path, pos, length):
    units = path.encode("utf-16-le")
    return struct.pack("<4sIqqQ", b"PbPs", len(units) // 2, pos, length, 0x01D9000000000000) + units + b"\0\0"
garbage = bytes((i * 37 + 11) % 256 for i in range(77))
open(sys.argv[1], "wb").write(record("/m/first.mp4", 300000000, 600000000) + garbage +
                              record("/m/s\u00e9cond.mkv", 100000000, 900000000))
PY
  cp "$work/home/local/ppl.dat" "$work/ppl.orig"
  run ppl 60 3
  notice "ppl.dat: it is damaged; the 2 playback positions that could be read are kept"
  cmp -s "$work/ppl.orig" "$work/home/local/ppl.dat.bad" || fail "ppl.dat.bad is not the damaged file"
  "$tools/ppl-dump" "$work/home/local/ppl.dat" > "$work/dump.txt" 2>&1 || { cat "$work/dump.txt"; fail "ppl-dump failed"; }
  cat "$work/dump.txt"
  grep -qF "/m/first.mp4" "$work/dump.txt" || fail "the record before the damage is gone"
  grep -qF "/m/sécond.mkv" "$work/dump.txt" || fail "the record after the damage is gone"
  echo "ppl.dat with a damaged record in the middle: both good records survive a start; the damaged file is ppl.dat.bad"
  ;;
stores)
  fresh_home "$store"
  cp "$fixtures/clip.mp4" "$work/clip.mp4"
  printf '{"gestureHintShowed":1,"HideInst":1,' > "$work/home/local/lcglobal.jss"
  printf '{"version":1,"entries":[{"token":"x",' > "$work/home/local/FutureAccessList.json"
  printf '\x89PNG garbage\x00\x01' > "$work/home/local/MostRecentlyUsedList.json"
  python3 -c "import sys; open(sys.argv[1], 'wb').write(b'\xef\xbb\xbf' + b'{\"probeKey\":{\"type\":\"Int32\",\"value\":41}}\n')" \
    "$work/home/local/LocalSettings.json"
  run stores 60 4 "$work/clip.mp4"
  has "page: media opened"
  for f in lcglobal.jss FutureAccessList.json MostRecentlyUsedList.json; do
    notice "$f: it is damaged"
    [[ -f "$work/home/local/$f.bad" ]] || fail "$f was not kept as $f.bad"
    n=$(grep -F "store reset: " "$trace" | grep -cF "/$f") ; ((n == 1)) || fail "$f was reported $n times"
  done
  [[ ! -e "$work/home/local/LocalSettings.json.bad" ]] || fail "the store with a byte-order mark was taken as damaged"
  python3 - "$work/home/local" "$work/clip.mp4" <<'PY' || fail "the stores after the run are not as they should be"
import json, sys
d, clip = sys.argv[1], sys.argv[2]
for name in ("FutureAccessList.json", "MostRecentlyUsedList.json"):
    entries = json.load(open(f"{d}/{name}"))["entries"]
    paths = [e["path"] for e in entries]
    assert clip in paths, f"{name} holds {paths}"
    print(f"{name}: written again, holds {paths}")
local = json.load(open(f"{d}/LocalSettings.json", encoding="utf-8-sig"))
assert local.get("probeKey", {}).get("value") == 41, f"LocalSettings.json: {local}"
print("LocalSettings.json: the byte-order mark was read; probeKey kept")
PY
  echo "damaged lcglobal.jss, FutureAccessList.json, MostRecentlyUsedList.json: each named once, kept as .bad; the lists work again"
  ;;
bigstore)
  fresh_home "$store"
  python3 -c "
import sys
with open(sys.argv[1], 'w') as f:
    f.write('{\"gestureHintShowed\":1,\"HideInst\":1,\"pad\":\"')
    f.write('x' * (44 << 20))
    f.write('\"}')" "$work/home/local/lcglobal.jss"
  run big 60 3
  notice "lcglobal.jss: it is too large to be a settings file (44 MB); it was kept as lcglobal.jss.bad"
  size=$(stat -c %s "$work/home/local/lcglobal.jss.bad")
  ((size > 44000000)) || fail "lcglobal.jss.bad holds $size bytes"
  size=$(stat -c %s "$work/home/local/lcglobal.jss")
  ((size < 100000)) || fail "the store saved at the exit holds $size bytes"
  echo "a 44 MB lcglobal.jss: not read, kept as lcglobal.jss.bad, named in the notice; the new store holds $size bytes"
  ;;
temporaries)
  fresh_home "$store"
  mkdir -p "$work/home/roaming"
  left=(".lcglobal.jss.tmp.Ab3dE9" ".FutureAccessList.json.4242.7.tmp" "DlStyleTemp.wxtsp.dl12345.part"
        "DlStyleTemp.eqvdat.dl77.part" "DlStyle.eqvdat.new")
  for f in "${left[@]}"; do printf 'left' > "$work/home/local/$f"; done
  printf 'left' > "$work/home/roaming/.rmglobal.jss.tmp.Zz0099"
  printf 'mine' > "$work/home/local/notes.part"
  touch -d '1 hour ago' "$work/home/local/"* "$work/home/local/".??* "$work/home/roaming/".??*
  run temps 60 2
  for f in "${left[@]}"; do [[ ! -e "$work/home/local/$f" ]] || fail "$f was left"; done
  [[ ! -e "$work/home/roaming/.rmglobal.jss.tmp.Zz0099" ]] || fail "the roaming temporary was left"
  [[ -e "$work/home/local/notes.part" ]] || fail "a file that is no temporary of ours went"
  has "start: removed 6 temporary files left by an earlier run"
  echo "6 temporaries of killed saves and downloads: removed at the start; notes.part kept"
  ;;
vmppl)
  fresh_home "$store"
  cp "$fixtures/clip.mp4" "$work/a.mp4"
  cp "$fixtures/clip1.mp4" "$work/b.mp4"
  python3 -c "import os, sys; open(sys.argv[1], 'wb').write(os.urandom(3000))" "$work/random.vmppl"
  python3 -c "import sys; open(sys.argv[1], 'wb').write(('$work/a.mp4\r\n$work/b.mp4\r\n').encode('utf-16'))" \
    "$work/utf16.vmppl"
  : > "$work/empty.vmppl"
  trace="$work/first.trace"
  VORELPLAYER_TRACE="$trace" timeout -s KILL 60 "$xvfb_run" -s "-screen 0 1280x800x24" "$prog" --quit-after 20 \
    --audio-out null "$work/a.mp4" "$work/b.mp4" > "$work/first.out" 2>&1 &
  first=$!
  socket_up
  wait_trace "playlist: count 2, current 0: $work/a.mp4"
  for list in random utf16 empty; do
    before=$(grep -c "no entry of the playlist file opens" "$trace")
    timeout 20 "$prog" "$work/$list.vmppl" > "$work/second.out" 2>&1 || { cat "$work/second.out"; fail "handing over $list.vmppl ended with $?"; }
    for _ in $(seq 300); do
      (($(grep -c "no entry of the playlist file opens" "$trace") > before)) && break
      sleep 0.1
    done
    (($(grep -c "no entry of the playlist file opens" "$trace") > before)) || fail "$list.vmppl: the user was not told"
    echo "$list.vmppl: told; the list kept"
  done
  wait "$first" || fail "the first start ended with $?"
  grep -F "playlist: count" "$trace" | tail -1 | grep -qF "count 2," || fail "the playlist changed: $(grep -F 'playlist: count' "$trace" | tail -1)"
  python3 - "$work/home/local/FutureAccessList.json" "$work" <<'PY' || fail "the saved list is not the 2"
import json, sys
paths = sorted(e["path"] for e in json.load(open(sys.argv[1]))["entries"])
assert paths == [f"{sys.argv[2]}/a.mp4", f"{sys.argv[2]}/b.mp4"], paths
print("saved at the exit:", paths)
PY
  echo "garbage .vmppl files handed over to a playlist of 2: the list of 2 kept, the user told each time"
  ;;
picture)
  # A PNG cut off in its data and a JPEG of random bytes after a good header: the ERROR notice, not an
  # empty window; a good picture after them still shows.
  fresh_home "$store"
  head -c 300 "$fixtures/image.png" > "$work/cut.png"
  { head -c 200 "$fixtures/image.jpg"; python3 -c "import os, sys; sys.stdout.buffer.write(os.urandom(4000))"; } > "$work/noise.jpg"
  for pic in cut.png noise.jpg; do
    run "${pic%.*}" 60 3 "$work/$pic"
    has "page: picture failed: $work/$pic"
    notice "ERROR\nThe picture \"$pic\" cannot be shown"
    echo "$pic: the ERROR notice"
  done
  cp "$fixtures/image.png" "$work/good.png"
  run good 60 3 "$work/good.png"
  grep -qF "page: picture failed" "$trace" && fail "a good picture was refused"
  echo "good.png: shown without a notice"
  ;;
*)
  echo "unknown case $mode"
  exit 2
  ;;
esac
echo "ok: $mode"
