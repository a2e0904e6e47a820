#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-asan}
cmake -S . -B "$build" -G Ninja -DNI_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:halt_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" -LE tsan
# The writer's thread hand-over is also checked under ThreadSanitizer.
if grep -rqs 'LABELS.*tsan' tests; then
  tbuild=${TSAN_BUILD_DIR:-build-tsan}
  cmake -S . -B "$tbuild" -G Ninja -DNI_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  # Only the tsan-labelled test targets (collected in ni_tsan_tests) are built here, not the whole tree.
  cmake --build "$tbuild" -j"$(nproc)" --target ni_tsan_tests
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
  ctest --test-dir "$tbuild" --output-on-failure -j"$(nproc)" -L tsan
fi
