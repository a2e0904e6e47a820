#!/usr/bin/env bash
# Builds the benchmarks (Release, no sanitizers) and runs them.
#   scripts/bench.sh [ARGS...]          the core's hot stages and whole pages; every whole-page case prints pages/s
#   scripts/bench.sh qnl [ARGS...]      the QNL core: its pass engine, and A4 photo pages by ordered dither at 600
#                                       and 300 dpi through the band driver
#   scripts/bench.sh process [ARGS...]  pmhost print of an A4 page (PPM) as a whole process next to the module alone,
#                                       at 600 and 300 dpi: both times, their ratio and the process's peak memory
#   scripts/bench.sh qr6 [ARGS...]      the QR6 core's A4 photo pages at 600 dpi (its own program: a program links one
#                                       core), fast and plain routines
#   scripts/bench.sh heads [ARGS...]    the whole pages of the two-head core, then of the four-head core of each model
#                                       set: the same cases under the same names
# Extra arguments go to the benchmark, e.g. --benchmark_filter=Page.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BENCH_BUILD_DIR:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNI_BUILD_BENCH=ON -DNI_BUILD_TESTS=OFF >/dev/null
if [ "${1:-}" = qr6 ]; then
  shift
  cmake --build "$build" -j"$(nproc)" --target qr6_bench
  exec "$build/bench/qr6/qr6_bench" --benchmark_counters_tabular=true "$@"
fi
if [ "${1:-}" = process ]; then
  shift
  cmake --build "$build" -j"$(nproc)" --target process_bench
  exec "$build/bench/process/process_bench" --benchmark_counters_tabular=true "$@"
fi
if [ "${1:-}" = qnl ]; then
  shift
  cmake --build "$build" -j"$(nproc)" --target qnl_bench
  exec "$build/bench/qnl/qnl_bench" "$@"
fi
if [ "${1:-}" = heads ]; then
  shift
  cmake --build "$build" -j"$(nproc)" --target qnm_bench qnm4_set1_bench qnm4_set2_bench
  for program in qnm_bench qnm4/qnm4_set1_bench qnm4/qnm4_set2_bench; do
    echo "== $program"
    "$build/bench/$program" --benchmark_filter=BM_Page --benchmark_counters_tabular=true "$@"
  done
  exit 0
fi
cmake --build "$build" -j"$(nproc)" --target qnm_bench
exec "$build/bench/qnm_bench" --benchmark_counters_tabular=true "$@"
