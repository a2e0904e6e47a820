#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (fuzz/, a project of its own) and runs each for SECONDS (default 60) on
# a scratch copy of its seed corpus. Exits 0 when every target ran its time clean, 1 when any found a crash, a
# sanitizer report, a leak, a timeout or an out-of-memory input (its log is shown; the input is left in
# <build>/findings/<target>/), 2 when the build failed.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
# Environment: FUZZ_BUILD_DIR (default build-fuzz) is the only folder written to; FUZZ_JOBS (default 1) targets run
# at once; FUZZ_BUILD_JOBS limits the parallel compile jobs (default: ninja's choice).
# Needs clang, the clang runtime libraries (Debian: clang libclang-rt-14-dev), cmake, ninja-build, pkg-config and the
# development packages of libxml2, libtiff and libpng.
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
build=${FUZZ_BUILD_DIR:-build-fuzz}
jobs=${FUZZ_JOBS:-1}

if ! CC=clang CXX=clang++ cmake -S fuzz -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null ||
   ! cmake --build "$build" ${FUZZ_BUILD_JOBS:+-j"$FUZZ_BUILD_JOBS"}; then
  echo "!! the fuzz targets did not build"
  exit 2
fi
build=$(cd "$build" && pwd)

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=($(ls fuzz/corpus))
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp
# Scratch files of the targets (the template target's bundles) stay in the build folder too.
export TMPDIR=$build/tmp
mkdir -p "$TMPDIR"

# One target: its own scratch corpus and findings folder, its log in the build folder. Status 0 clean, 1 not.
run_one() {
  local t=$1 work="$build/corpus/$1" findings="$build/findings/$1" log="$build/$1.log"
  if [ ! -x "$build/fuzz_$t" ]; then
    echo "!! $t: no target fuzz_$t" >"$log"
    return 1
  fi
  mkdir -p "$work" "$findings"
  cp -n fuzz/corpus/"$t"/* "$work"/ 2>/dev/null || true
  # The stream reader must keep its pages within what their headers declare: a tighter memory limit shows it.
  local rss=4096
  [ "$t" = streamdump ] && rss=2048
  "$build/fuzz_$t" -max_total_time="$seconds" -timeout=30 -rss_limit_mb="$rss" -max_len=65536 \
    -artifact_prefix="$findings/" -print_final_stats=1 "$work" >"$log" 2>&1
}

report() {
  local t=$1 rc=$2 log="$build/$1.log"
  if [ "$rc" -eq 0 ]; then
    echo "== $t: clean"
    grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$log" | sed 's/^/   /'
  else
    echo "!! $t failed (status $rc); log $log, inputs in $build/findings/$t/"
    # The report without libFuzzer's progress lines.
    grep -v -E '^#[0-9]+|NEW_FUNC|^INFO:' "$log" | tail -n 60 | sed 's/^/   /'
  fi
}

for t in "${targets[@]}"; do
  # At most $jobs at once.
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
    sleep 1
  done
  echo "-- $t (${seconds}s)"
  rm -f "$build/$t.status"
  (run_one "$t"; echo $? >"$build/$t.status") &
done
wait

status=0
for t in "${targets[@]}"; do
  rc=$(cat "$build/$t.status" 2>/dev/null || echo 1)
  report "$t" "$rc"
  [ "$rc" -eq 0 ] || status=1
done
exit $status
