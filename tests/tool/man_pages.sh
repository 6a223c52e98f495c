#!/bin/sh
# Each man page formats without a single groff warning.
set -eu
for page in "$1"/*.1; do
  out=$(groff -man -ww -z "$page" 2>&1)
  if [ -n "$out" ]; then
    echo "$page:"; echo "$out"; exit 1
  fi
  echo "clean: $page"
done
