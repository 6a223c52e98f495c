#!/bin/sh
# Under a frozen clock a program writes the same text every time: the
# clock's second is all the randomness there is. The seed is taken after the
# corpus is read, so the second run reads its corpus through a FIFO whose
# writer waits 1.5 s: under a clock that starts at the given time and runs,
# that run would draw from the next second and write another text.
set -eu
g1=$1 g2=$2 samples=$3
command -v faketime >/dev/null || { echo "faketime is not installed"; exit 1; }
work=$(mktemp -d)
writer=
trap '[ -n "$writer" ] && kill "$writer" 2>/dev/null; rm -rf "$work"' EXIT
mkfifo "$work/slow"
for p in "$g1" "$g2"; do
  faketime -f '2026-01-01 12:00:00' "$p" "$samples/harbour.txt" "$work/quick.txt" >/dev/null
  (sleep 1.5; cat "$samples/harbour.txt" >"$work/slow") &
  writer=$!
  faketime -f '2026-01-01 12:00:00' "$p" "$work/slow" "$work/slow.txt" >/dev/null
  wait "$writer"
  writer=
  cmp "$work/quick.txt" "$work/slow.txt"
  [ -s "$work/quick.txt" ]
  echo "$(basename "$p"): the same $(wc -c < "$work/quick.txt") bytes, read at once and over 1.5 s"
done
