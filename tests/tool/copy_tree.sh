#!/bin/sh
# copy_tree.sh SOURCE DEST: copies the source tree into DEST (made fresh), as
# a package build sees it: the files git tracks when SOURCE is a git
# checkout, otherwise everything but build trees and git's own folder.
set -eu
source=$1 dest=$2
rm -rf "$dest"
mkdir -p "$dest"
if git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  # Tracked files as they stand in the work tree; one deleted but not yet
  # committed is left out.
  (cd "$source" && git ls-files -z | xargs -0 -r sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh |
    tar --null -T - -cf -) | tar -xf - -C "$dest"
else
  (cd "$source" && tar --exclude=./build --exclude=./.git --exclude='./obj-*' --exclude=./bench/out -cf - .) |
    tar -xf - -C "$dest"
fi
