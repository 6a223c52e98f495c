#!/bin/sh
# Each man page formats without a single groff warning. Skips (status 77)
# when groff is not installed.
set -eu
command -v groff >/dev/null || { echo "skipped: groff is not installed"; exit 77; }
for page in "$1"/*.1; do
  out=$(groff -man -ww -z "$page" 2>&1)
  if [ -n "$out" ]; then
    echo "$page:"; echo "$out"; exit 1
  fi
  echo "clean: $page"
done
