#!/usr/bin/env bash
# The work of one A4 page per case, counted in instructions under valgrind's callgrind, on the two-head core and on
# the four-head core of each model set (the page cases of `scripts/bench.sh heads`), with the four-head counts as
# multiples of the two-head one. Unlike page times on a shared machine, the counts do not move with load: a ratio
# above 1 is work that the four-head build really does more of. Needs valgrind (apt-get install valgrind).
#   scripts/heads_work.sh [CASE_REGEX]     e.g. scripts/heads_work.sh 'dither_.*'
set -euo pipefail
cd "$(dirname "$0")/.."
command -v valgrind >/dev/null || { echo "valgrind is not installed (apt-get install valgrind)" >&2; exit 1; }
build=${BENCH_BUILD_DIR:-build-bench}
cases=${1:-.*}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNI_BUILD_BENCH=ON -DNI_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"${NI_JOBS:-3}" --target qnm_bench qnm4_set1_bench qnm4_set2_bench
programs=(qnm_bench qnm4/qnm4_set1_bench qnm4/qnm4_set2_bench)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Instructions of one page: the page call alone is counted (not the picture's making or the job's set-up), divided
# by the pages the benchmark ran.
count() {
  local program=$1 name=$2 out=$3
  valgrind --tool=callgrind --callgrind-out-file=/dev/null '--toggle-collect=qnmbench::PageRig::Page*' \
    "$build/bench/$program" --benchmark_filter="^BM_Page/$name\$" --benchmark_min_time=0 --benchmark_format=json \
    >"$out.json" 2>"$out.log"
  local collected pages
  collected=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$out.log")
  pages=$(sed -n 's/.*"iterations": \([0-9]*\).*/\1/p' "$out.json" | head -1)
  echo $((collected / pages)) >"$out"
}

names=$("$build/bench/qnm_bench" --benchmark_list_tests --benchmark_filter="^BM_Page/($cases)\$" | sed 's|^BM_Page/||')
printf '%-30s %14s %14s %14s %7s %7s\n' case two-head set1 set2 set1/2h set2/2h
for name in $names; do
  for i in 0 1 2; do count "${programs[$i]}" "$name" "$work/$name.$i" & done
  wait
  read -r a <"$work/$name.0"; read -r b <"$work/$name.1"; read -r c <"$work/$name.2"
  awk -v n="$name" -v a="$a" -v b="$b" -v c="$c" \
    'BEGIN { printf "%-30s %14.0f %14.0f %14.0f %7.3f %7.3f\n", n, a, b, c, b / a, c / a }'
done
