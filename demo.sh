#!/usr/bin/env bash
# Builds both programs and runs each once on the sample corpus in samples/,
# printing the text it wrote. Usage: ./demo.sh
set -euo pipefail
cd "$(dirname "$0")"
bash tools/ensure-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" --target gabblor1 gabblor2 >/dev/null
cd samples
for program in gabblor1 gabblor2; do
  echo "== $program samples/list.txt -l -n 4"
  "../build/release/$program" list.txt "../build/release/$program.out" -l -n 4
  echo "-- text written to build/release/$program.out:"
  cat "../build/release/$program.out"
  echo
  echo
done
