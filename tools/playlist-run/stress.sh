#!/usr/bin/env bash
# The temp list's copy, run many times at once beside a CPU burner on every core:
# the new rows' thumbnails finish after the tool has begun to go, and no run may
# crash or fail for it.
# usage: stress.sh PLAYLIST_RUN FIXTURES [RUNS] [BATCH]
set -u
tool=$(readlink -f "$1") fixtures=$(readlink -f "$2") runs=${3:-50} batch=${4:-10}
work=$(mktemp -d)
burners=()
cleanup() {
  for p in "${burners[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy VORELPLAYER_UPNP_IF=none VORELPLAYER_MPRIS=0
for f in a b c; do cp "$fixtures/subs.mkv" "$work/$f.mkv" || { echo "FAIL: no fixture subs.mkv"; exit 1; }; done
cd "$work"
for ((i = 0; i < $(nproc); i++)); do
  (while :; do :; done) &
  burners+=($!)
done
script="temp-show;temp-add;temp-add;temp-drop c.mkv c.mkv;temp-copy yes"
fail=0 done=0
while ((done < runs)); do
  pids=()
  for ((k = 0; k < batch && done + k < runs; k++)); do
    n=$((done + k))
    mkdir -p "home$n"
    VORELPLAYER_HOME="$work/home$n" "$tool" a.mkv b.mkv --script "$script" > "out$n.txt" 2>&1 &
    pids+=($!)
  done
  for ((k = 0; k < ${#pids[@]}; k++)); do
    n=$((done + k))
    wait "${pids[$k]}"
    rc=$?
    if ((rc != 0)); then
      echo "FAIL: run $n ended with $rc$( ((rc > 128)) && echo " (signal $((rc - 128)))")"
      tail -5 "out$n.txt"
      fail=1
    elif ! grep -q "^> temp-copy yes" "out$n.txt"; then
      echo "FAIL: run $n did not reach the copy"; tail -5 "out$n.txt"; fail=1
    fi
  done
  done=$((done + ${#pids[@]}))
done
((fail == 0)) && echo "ok: $runs runs in batches of $batch beside $(nproc) busy cores, none failed"
exit $fail
