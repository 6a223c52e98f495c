#!/usr/bin/env bash
# Builds the programs and runs the benchmark: 1, 10 and 100 MB corpora, each
# program beside `LC_ALL=C wc -w`, medians of RUNS runs (default 5).
# Usage: ./bench.sh [RUNS [SIZE_MB ...]]
set -euo pipefail
cd "$(dirname "$0")"
bash tools/ensure-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" --target gabblor1 gabblor2 corpus_gen corpus_bench >/dev/null
mkdir -p bench/out
exec build/release/corpus_bench build/release bench/out "$@"
