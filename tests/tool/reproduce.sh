#!/bin/sh
# Under a fixed clock a program writes the same text every time; the clock's
# second is all the randomness there is.
set -eu
g1=$1 g2=$2 samples=$3
command -v faketime >/dev/null || { echo "faketime is not installed"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$samples"
for p in "$g1" "$g2"; do
  for run in 1 2; do
    faketime '2026-01-01 12:00:00' "$p" list.txt "$work/$run.txt" -l >/dev/null
  done
  cmp "$work/1.txt" "$work/2.txt"
  [ -s "$work/1.txt" ]
  echo "$(basename "$p"): the same $(wc -c < "$work/1.txt") bytes twice"
done
