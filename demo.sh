#!/usr/bin/env bash
# Builds both programs (nothing else: no tests, no benchmark tools) and runs
# each once on the sample corpus in samples/, printing the text it wrote.
# Needs a C++20 compiler, CMake, make and gzip: installed when missing if run
# as root on a Debian-like system, else named with the command that installs
# them.
# Usage: ./demo.sh   (JOBS=N sets the parallel build jobs, all CPUs by default)
set -euo pipefail
cd "$(dirname "$0")"
bash tools/ensure-deps.sh demo
jobs=${JOBS:-$(nproc)}
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build/release -j "$jobs" --target gabblor1 gabblor2 >/dev/null
cd samples
for program in gabblor1 gabblor2; do
  echo "== $program samples/list.txt -l -n 4"
  "../build/release/$program" list.txt "../build/release/$program.out" -l -n 4
  echo "-- text written to build/release/$program.out:"
  cat "../build/release/$program.out"
  echo
  echo
done
