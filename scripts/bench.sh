#!/usr/bin/env bash
# Builds the benchmarks (Release, no sanitizers) and runs them: every whole-page case prints pages/s.
# Extra arguments go to the benchmark, e.g. --benchmark_filter=Page.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BENCH_BUILD_DIR:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNI_BUILD_BENCH=ON -DNI_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target qnm_bench
exec "$build/bench/qnm_bench" --benchmark_counters_tabular=true "$@"
