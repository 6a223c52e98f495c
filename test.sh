#!/usr/bin/env bash
# Builds and runs every test twice: in a normal optimised build, and in a
# build under AddressSanitizer and UndefinedBehaviorSanitizer (the fault
# injection driver among them). The normal build's tests include the
# Debian package's: built from a copy of the tree with its tests run in it,
# lintian on the source and binary packages, and two more builds compared
# byte for byte; this script prints lintian's full report and
# hardening-check's on the programs cmake --install puts down from
# build/release (the very files its tests ran) and on the package's. Then
# runs the tests that start threads (the parallel build's, the word table's,
# the programs' with GABBLOR_THREADS and the progress line's) under
# ThreadSanitizer, where any report fails. Then runs each fuzz target, under
# both sanitizers, for FUZZ_RUNS inputs (default 1,000,000) over all cores;
# a crash, a broken property or a text unlike the reference model's fails.
# Usage: ./test.sh   (JOBS=N sets the parallel jobs, all CPUs by default)
set -euo pipefail
cd "$(dirname "$0")"
GABBLOR_FUZZ=1 bash tools/ensure-deps.sh
jobs=${JOBS:-$(nproc)}
export JOBS=$jobs
for kind in release sanitize; do
  flags=(-DCMAKE_BUILD_TYPE=Release)
  [ "$kind" = sanitize ] && flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DGABBLOR_SANITIZE=ON)
  echo "== $kind build"
  # ./demo.sh configures build/release without the tests: they are asked for.
  cmake -S . -B "build/$kind" "${flags[@]}" -DBUILD_TESTING=ON >/dev/null
  cmake --build "build/$kind" -j "$jobs"
  ctest --test-dir "build/$kind" --output-on-failure -j "$jobs"
  grep -h "^fault injection:" "build/$kind/Testing/Temporary/LastTest.log" || true
  if [ "$kind" = release ]; then
    echo "== lintian -EvIL +pedantic on the source and binary packages (deb_package fails on an error or a warning)"
    cat build/release/lintian.txt 2>/dev/null || echo "(none: deb_package did not run)"
    echo "== hardening-check on the programs cmake --install puts down from build/release"
    sh tests/tool/hardening_installed.sh "${CXX:-c++}" build/release build/release/gabblor1 build/release/gabblor2
    echo "== hardening-check on the package's programs"
    cat build/release/hardening-package.txt 2>/dev/null || echo "(none: deb_package did not run)"
  fi
done

echo "== thread sanitizer build"
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGABBLOR_TSAN=ON >/dev/null
cmake --build build/tsan -j "$jobs"
# A report ends the process with status 66, so the test fails.
TSAN_OPTIONS="halt_on_error=1 exitcode=66" ctest --test-dir build/tsan --output-on-failure -j "$jobs" \
  -R 'ParallelBuild|InternCorpus|WordTable|ThreadPool|Load\.|Cli\.(ThreadCount|CommandLineRules|ListFiles|ProgressFollowsTheWholeRun)'

echo "== fuzz build"
CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGABBLOR_FUZZ=ON \
  -DBUILD_TESTING=OFF >/dev/null
cmake --build build/fuzz -j "$jobs" --target fuzz_chain1 fuzz_chain2 fuzz_model1 fuzz_model2
# Each target runs at least FUZZ_RUNS inputs (a million by default), split
# over one libFuzzer job per core; every job logs "Done N runs", and the sum
# must reach the mark.
fuzz_runs=${FUZZ_RUNS:-1000000}
root=$PWD
per_job=$(( (fuzz_runs + jobs - 1) / jobs ))
for target in chain1 chain2 model1 model2; do
  seeds=$root/fuzz/corpus
  [ "${target#model}" = "$target" ] || seeds=$root/fuzz/corpus_model
  found=$(mktemp -d)
  mkdir "$found/corpus" "$found/logs"
  echo "== fuzz_$target: $jobs jobs x $per_job inputs"
  start=$SECONDS
  status=0
  (cd "$found/logs" && "$root/build/fuzz/fuzz_$target" -jobs="$jobs" -workers="$jobs" -runs="$per_job" \
    -max_len=4096 -timeout=30 -print_final_stats=1 -artifact_prefix="$found/" \
    "$found/corpus" "$seeds" >"$found/fuzz.log" 2>&1) || status=$?
  total=$(cat "$found"/logs/fuzz-*.log | sed -n 's/^Done \([0-9]*\) runs.*/\1/p' | awk '{ s += $1 } END { print s + 0 }')
  echo "fuzz_$target: $total inputs in $((SECONDS - start)) s"
  if [ "$status" -ne 0 ]; then
    grep -l -E "ERROR|property broken" "$found"/logs/fuzz-*.log | head -n 1 | xargs -r tail -n 40 || true
    echo "fuzz_$target failed"
    exit 1
  fi
  if [ "$total" -lt "$fuzz_runs" ]; then
    echo "fuzz_$target ran $total inputs, fewer than $fuzz_runs"
    exit 1
  fi
  rm -rf "$found"
done
echo "fuzz: 4 passed, 0 failed"
