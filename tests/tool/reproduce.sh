#!/bin/sh
# The clock path: without GABBLOR_SEED the seed is the clock's whole seconds,
# taken after the corpus is read. The clock is frozen by preloading the
# faketime library itself (an absolute FAKETIME stands still), so every
# run sees the same second: one run reading its corpus at once and one
# reading it through a FIFO whose writer waits 1.5 s write the same text.
# GABBLOR_SEED set to that second gives that text too, also when a line
# minimum makes the run draw more texts from the same sequence, and it
# wins over the clock.
# Skips (status 77) when the faketime library is not installed.
set -eu
g1=$1 g2=$2 samples=$3
lib=
for candidate in /usr/lib/*/faketime/libfaketime.so.1 /usr/lib/faketime/libfaketime.so.1 \
                 /usr/local/lib/faketime/libfaketime.so.1; do
  [ -f "$candidate" ] && { lib=$candidate; break; }
done
[ -n "$lib" ] || { echo "skipped: the faketime library (Debian's libfaketime) is not installed"; exit 77; }
work=$(mktemp -d)
writer=
trap '[ -n "$writer" ] && kill "$writer" 2>/dev/null; rm -rf "$work"' EXIT
mkfifo "$work/slow"
second=1767268800  # 2026-01-01 12:00:00 UTC
at() {  # at TIME PROGRAM ARGS...: runs under the frozen clock
  time=$1; shift
  env -u GABBLOR_SEED LD_PRELOAD="$lib" FAKETIME="$time" TZ=UTC "$@" >/dev/null
}
for p in "$g1" "$g2"; do
  name=$(basename "$p")
  at '2026-01-01 12:00:00' "$p" "$samples/harbour.txt" "$work/quick.txt"
  (sleep 1.5; cat "$samples/harbour.txt" >"$work/slow") &
  writer=$!
  at '2026-01-01 12:00:00' "$p" "$work/slow" "$work/slow.txt"
  wait "$writer"
  writer=
  [ -s "$work/quick.txt" ] || { echo "$name wrote no text"; exit 1; }
  cmp "$work/quick.txt" "$work/slow.txt"
  echo "$name: the same $(wc -c < "$work/quick.txt") bytes, read at once and over 1.5 s"

  GABBLOR_SEED=$second "$p" "$samples/harbour.txt" "$work/seeded.txt" >/dev/null
  cmp "$work/quick.txt" "$work/seeded.txt"
  (cd "$samples" && at '2026-01-01 12:00:00' "$p" list.txt "$work/clock_n.txt" -l -n 6)
  (cd "$samples" && GABBLOR_SEED=$second "$p" list.txt "$work/seed_n.txt" -l -n 6 >/dev/null)
  cmp "$work/clock_n.txt" "$work/seed_n.txt"
  (cd "$samples" && GABBLOR_SEED=$second LD_PRELOAD="$lib" FAKETIME='2030-06-01 00:00:00' \
    "$p" list.txt "$work/seed_later.txt" -l -n 6 >/dev/null)
  cmp "$work/clock_n.txt" "$work/seed_later.txt"
  echo "$name: GABBLOR_SEED=$second writes the frozen clock's text, with -n 6 too, whatever the clock"
done
