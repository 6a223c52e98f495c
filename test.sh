#!/usr/bin/env bash
# Builds and runs every test twice: in a normal optimised build, and in a
# build under AddressSanitizer and UndefinedBehaviorSanitizer. Then runs each
# fuzz target over the seed corpus and for FUZZ_SECONDS (default 60) more,
# under both sanitizers; a crash or a broken property fails.
# Usage: ./test.sh
set -euo pipefail
cd "$(dirname "$0")"
GABBLOR_FUZZ=1 bash tools/ensure-deps.sh
jobs=$(nproc)
for kind in release sanitize; do
  flags=(-DCMAKE_BUILD_TYPE=Release)
  [ "$kind" = sanitize ] && flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DGABBLOR_SANITIZE=ON)
  echo "== $kind build"
  cmake -S . -B "build/$kind" "${flags[@]}" >/dev/null
  cmake --build "build/$kind" -j "$jobs"
  ctest --test-dir "build/$kind" --output-on-failure -j "$jobs"
  if [ "$kind" = release ]; then
    echo "== lintian on the Debian package (the deb_package test fails on an error or a warning)"
    cat build/release/lintian.txt
  fi
done

echo "== fuzz build"
CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGABBLOR_FUZZ=ON \
  -DBUILD_TESTING=OFF >/dev/null
cmake --build build/fuzz -j "$jobs" --target fuzz_chain1 fuzz_chain2
for order in 1 2; do
  found=$(mktemp -d)
  echo "== fuzz_chain$order: ${FUZZ_SECONDS:-60} s"
  status=0
  build/fuzz/fuzz_chain$order -max_total_time="${FUZZ_SECONDS:-60}" -max_len=4096 -print_final_stats=1 \
    -artifact_prefix="$found/" "$found" fuzz/corpus >"$found.log" 2>&1 || status=$?
  grep -E "^(Done|stat::average_exec_per_sec)" "$found.log" || true
  if [ "$status" -ne 0 ]; then
    tail -n 40 "$found.log"
    echo "fuzz_chain$order failed"
    exit 1
  fi
  rm -rf "$found" "$found.log"
done
echo "fuzz: 2 passed, 0 failed"
