#!/bin/sh
# run_installed.sh BINDIR MANDIR SAMPLES: both installed programs make a text
# from the sample corpus, and both man pages are installed compressed, hold
# the source page byte for byte, and format with man -l without a warning.
# Without man everything else is checked and the run ends with status 77
# (skipped), naming what was left out.
set -eu
bin=$1 man=$2 samples=$3
have_man=yes
command -v man >/dev/null || have_man=
source_man=$(cd "$(dirname "$0")/../../man" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for p in gabblor1 gabblor2; do
  page=$man/$p.1.gz
  [ -f "$page" ] || { echo "missing man page $page"; exit 1; }
  gzip -dc "$page" | cmp - "$source_man/$p.1" || { echo "$page is not man/$p.1"; exit 1; }
  if [ -n "$have_man" ]; then
    MANWIDTH=80 man -l --warnings "$page" >"$work/$p.man" 2>"$work/$p.man.err" ||
      { echo "man -l $page failed"; cat "$work/$p.man.err"; exit 1; }
    if [ -s "$work/$p.man.err" ]; then
      echo "man -l $page warns:"; cat "$work/$p.man.err"; exit 1
    fi
    grep -q "^NAME" "$work/$p.man" && grep -q "^ *$p - " "$work/$p.man" ||
      { echo "man -l $page shows no NAME line for $p"; head -n 20 "$work/$p.man"; exit 1; }
  fi
  (cd "$samples" && GABBLOR_SEED=1 "$bin/$p" list.txt "$work/$p.txt" -l -n 2 >/dev/null)
  [ -s "$work/$p.txt" ] || { echo "$p wrote no text"; exit 1; }
  [ "$(wc -l < "$work/$p.txt")" -ge 2 ] || { echo "$p wrote fewer than 2 line feeds under -n 2"; exit 1; }
  echo "$p: $(wc -c < "$work/$p.txt") bytes written${have_man:+; man page formats cleanly}"
done
[ -n "$have_man" ] || { echo "skipped: man is not installed, so the man pages were not formatted"; exit 77; }
