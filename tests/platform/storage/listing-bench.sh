#!/usr/bin/env bash
# The folder query beside `find | sort` on folders of 0, 10,000 and 100,000 files,
# in turn, ROUNDS times each (5 by default), as whole processes; prints the median
# wall seconds of each, their ratio, and the query's own median time in the process.
# usage: tests/platform/storage/listing-bench.sh BUILD_DIR [ROUNDS]
#   (BUILD_DIR configured with -DVP_BUILD_BENCHMARKS=ON; it builds storage_listing_bench)
set -euo pipefail
build=$1 rounds=${2:-5}
cmake --build "$build" --target storage_listing_bench >/dev/null
bench="$build/tests/platform/storage/storage_listing_bench"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for n in 0 10000 100000; do
  mkdir "$work/f$n"
  ((n == 0)) || (cd "$work/f$n" && seq -f "clip%g.mp4" 1 "$n" | xargs touch)
done
now() { date +%s%N; }
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
printf '%-8s %12s %12s %8s %12s\n' files "ours (s)" "find|sort" ratio "query (ms)"
for n in 0 10000 100000; do
  dir="$work/f$n"
  "$bench" "$dir" >/dev/null  # warm-up: the folder and the program in the page cache
  find "$dir" -mindepth 1 -maxdepth 1 | sort >/dev/null
  : >"$work/ours" >"$work/theirs" >"$work/query"
  for ((r = 0; r < rounds; r++)); do
    t0=$(now)
    "$bench" "$dir" | sed -n 's/.* in \([0-9.]*\) ms$/\1/p' >>"$work/query"
    t1=$(now)
    find "$dir" -mindepth 1 -maxdepth 1 | sort >/dev/null
    t2=$(now)
    echo "($t1 - $t0) / 1000000000" | bc -l >>"$work/ours"
    echo "($t2 - $t1) / 1000000000" | bc -l >>"$work/theirs"
  done
  ours=$(median <"$work/ours") theirs=$(median <"$work/theirs") query=$(median <"$work/query")
  printf '%-8s %12.3f %12.3f %8.2f %12.1f\n' "$n" "$ours" "$theirs" "$(echo "$ours / $theirs" | bc -l)" "$query"
done
