#!/usr/bin/env bash
# Builds the programs and runs the benchmark (bench/corpus_bench.cc says
# what it measures), medians of RUNS rounds (default 3). The tables go to
# the standard output and bench/out/results.md; the plot of time and peak
# memory per corpus size to bench/out/plot.svg, drawn with gnuplot
# (installed from Debian's archive where that can be done; otherwise the
# plot is skipped). The reference table's book is the King James Bible,
# written to bench/out/kjv.txt by Debian's bible-kjv (installed where that
# can be done; otherwise its rows are skipped with a note).
# --big (or GABBLOR_BENCH_BIG=1) adds a 1 GB diverse corpus: gabblor2 peaks
# at about 6 GB of memory on it, and it takes some minutes more. The corpora
# are made once and kept in bench/out; remove that folder after changing
# bench/corpus_gen.cc.
# Usage: ./bench.sh [--big] [RUNS]
set -euo pipefail
cd "$(dirname "$0")"
big=${GABBLOR_BENCH_BIG:-0}
runs=3
for arg in "$@"; do
  case $arg in
    --big) big=1 ;;
    *[!0-9]* | '') echo "usage: ./bench.sh [--big] [RUNS]" >&2; exit 2 ;;
    *) runs=$arg ;;
  esac
done
bash tools/ensure-deps.sh
GABBLOR_PLOT=1 bash tools/ensure-deps.sh 2>/dev/null || true
GABBLOR_BOOK=1 bash tools/ensure-deps.sh 2>/dev/null || true
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" --target gabblor1 gabblor2 corpus_gen corpus_bench >/dev/null
mkdir -p bench/out
if [ ! -s bench/out/kjv.txt ] && command -v bible >/dev/null; then
  # Every verse from Genesis 1:1 to Revelation 22:21, in the reader's book
  # layout (chapter headings, numbered verses, lines of at most 72 columns).
  bible -l 72 gen1:1-rev22:21 </dev/null >bench/out/kjv.txt.part && mv bench/out/kjv.txt.part bench/out/kjv.txt
fi
extra=()
[ "$big" = 1 ] && extra=(big)
build/release/corpus_bench build/release bench/out "$runs" "${extra[@]}" | tee bench/out/results.md
if command -v gnuplot >/dev/null; then
  gnuplot -c bench/plot.gp bench/out/plot.dat bench/out/plot.svg
  echo
  echo "plot: bench/out/plot.svg"
else
  echo
  echo "note: gnuplot is not installed and could not be (Debian's gnuplot-nox); no plot drawn"
fi
