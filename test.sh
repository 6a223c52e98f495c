#!/usr/bin/env bash
# Builds and runs every test twice: in a normal optimised build, and in a
# build under AddressSanitizer and UndefinedBehaviorSanitizer. Then runs the
# tests that start threads (the parallel build's, the word table's and the
# programs' with GABBLOR_THREADS) under ThreadSanitizer, where any report
# fails. Then runs each fuzz target over the seed corpus and for
# FUZZ_SECONDS (default 60) more, under both sanitizers; a crash or a broken
# property fails.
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
done

echo "== thread sanitizer build"
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGABBLOR_TSAN=ON >/dev/null
cmake --build build/tsan -j "$jobs"
# A report ends the process with status 66, so the test fails.
TSAN_OPTIONS="halt_on_error=1 exitcode=66" ctest --test-dir build/tsan --output-on-failure -j "$jobs" \
  -R 'ParallelBuild|InternCorpus|WordTable|Cli\.(ThreadCount|CommandLineRules|ListFiles)'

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
