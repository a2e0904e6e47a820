#!/usr/bin/env bash
# Builds the modules and tools, then runs the sample job end to end. Output lands in out/.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNI_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"
mkdir -p out
bundles="$build/bundles"
if [ ! -x "$build/tools/pmhost/pmhost" ]; then
  echo "pmhost is not built yet"; exit 0
fi
for b in "$bundles"/*.plugin; do
  [ -d "$b" ] || continue
  echo "== $(basename "$b")"
  "$build/tools/pmhost/pmhost" info "$b"
done
