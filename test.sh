#!/usr/bin/env bash
# Builds and runs every test twice: in a normal optimised build, and in a
# build under AddressSanitizer and UndefinedBehaviorSanitizer.
# Usage: ./test.sh
set -euo pipefail
cd "$(dirname "$0")"
bash tools/ensure-deps.sh
jobs=$(nproc)
for kind in release sanitize; do
  flags=(-DCMAKE_BUILD_TYPE=Release)
  [ "$kind" = sanitize ] && flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DGABBLOR_SANITIZE=ON)
  echo "== $kind build"
  cmake -S . -B "build/$kind" "${flags[@]}" >/dev/null
  cmake --build "build/$kind" -j "$jobs"
  ctest --test-dir "build/$kind" --output-on-failure -j "$jobs"
done
