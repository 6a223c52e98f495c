#!/bin/sh
# run_installed.sh BINDIR MANDIR SAMPLES: both installed programs make a text
# from the sample corpus, and both man pages are there.
set -eu
bin=$1 man=$2 samples=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for p in gabblor1 gabblor2; do
  [ -f "$man/$p.1" ] || { echo "missing man page $man/$p.1"; exit 1; }
  (cd "$samples" && "$bin/$p" list.txt "$work/$p.txt" -l -n 2 >/dev/null)
  [ -s "$work/$p.txt" ] || { echo "$p wrote no text"; exit 1; }
  echo "$p: $(wc -c < "$work/$p.txt") bytes written"
done
