#!/usr/bin/env bash
# Builds the programs and runs the benchmark (bench/corpus_bench.cc says
# what it measures), medians of RUNS rounds (default 3). The tables go to
# the standard output and bench/out/results.md; the plot of time and peak
# memory per corpus size to bench/out/plot.svg, drawn with gnuplot
# (installed from Debian's archive where that can be done; otherwise the
# plot is skipped). The reference table's book is the King James Bible,
# written to bench/out/kjv.txt by Debian's bible-kjv (installed where that
# can be done; otherwise its rows are skipped with a note).
# --big (or GABBLOR_BENCH_BIG=1) adds a 3 GB diverse corpus and the first
# 1 MB of the book, and runs an earlier release (by default commit 905e664,
# the last before the code was made simpler at the same speed; another with
# GABBLOR_BENCH_BEFORE=COMMIT), built once from the repository's own history
# into bench/out/before-COMMIT (skipped with a note where the tree has no
# such commit), beside the current programs for the goals table, which
# gives each figure of both and their ratio; a run that would not fit in
# the free memory is skipped, and it takes some minutes more. Then the
# 3 GB corpus past the memory budget: each program unbounded, at
# GABBLOR_MEMORY=1G and in a 2 GiB memory cgroup (as root; a child cgroup
# made and removed), with its scratch files in bench/out/scratch (about
# two minutes more, and up to 8 GB of free disk). Then the
# kept model's goals (GABBLOR_MODEL); run as root, its cold first text drops
# the page cache. The corpora are made once and kept in bench/out; remove
# that folder after changing bench/corpus_gen.cc. JOBS sets the build's
# parallel jobs (all CPUs by default).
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
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DGABBLOR_BENCH=ON >/dev/null
jobs=${JOBS:-$(nproc)}
cmake --build build/release -j "$jobs" --target gabblor1 gabblor2 corpus_gen corpus_bench >/dev/null
mkdir -p bench/out
# The earlier release, from the repository's history: no network, and
# built once.
before_commit=${GABBLOR_BENCH_BEFORE:-905e664}
before=()
if [ "$big" = 1 ]; then
  if command -v git >/dev/null && git rev-parse -q --verify "$before_commit^{commit}" >/dev/null 2>&1; then
    out=bench/out/before-$before_commit
    if [ ! -x "$out/gabblor1" ] || [ ! -x "$out/gabblor2" ]; then
      echo "building the earlier release ($before_commit) in $out" >&2
      rm -rf "$out-src" "$out"
      mkdir -p "$out-src"
      git archive "$before_commit" | tar -x -C "$out-src"
      cmake -S "$out-src" -B "$out" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
      cmake --build "$out" -j "$jobs" --target gabblor1 gabblor2 >/dev/null
    fi
    before=("$out")
  else
    echo "note: no commit $before_commit in this tree (not a git checkout, or a shallow one): the goals table" \
      "gives the current figures alone" >&2
  fi
fi
if [ ! -s bench/out/kjv.txt ] && command -v bible >/dev/null; then
  # Every verse from Genesis 1:1 to Revelation 22:21, in the reader's book
  # layout (chapter headings, numbered verses, lines of at most 72 columns).
  bible -l 72 gen1:1-rev22:21 </dev/null >bench/out/kjv.txt.part && mv bench/out/kjv.txt.part bench/out/kjv.txt
fi
extra=()
[ "$big" = 1 ] && extra=(big "${before[@]}")
build/release/corpus_bench build/release bench/out "$runs" "${extra[@]}" | tee bench/out/results.md
if command -v gnuplot >/dev/null; then
  gnuplot -c bench/plot.gp bench/out/plot.dat bench/out/plot.svg
  echo
  echo "plot: bench/out/plot.svg"
else
  echo
  echo "note: gnuplot is not installed and could not be (Debian's gnuplot-nox); no plot drawn"
fi
