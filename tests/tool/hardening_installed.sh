#!/bin/sh
# hardening_installed.sh CXX BUILD PROGRAM...: cmake --install puts BUILD's
# programs down in a scratch prefix byte for byte as they were built (the
# files the other tests run, the fault injection among them), and
# hardening.sh passes on the installed copies. Skips (status 77) without
# hardening-check.
set -eu
cxx=$1 build=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" ||
  { cat "$work/install.log"; echo "cmake --install $build failed"; exit 1; }
installed=
for program in "$@"; do
  copy=$(find "$work/prefix" -type f -name "$(basename "$program")")
  [ -n "$copy" ] || { echo "cmake --install put no $(basename "$program") down"; exit 1; }
  cmp "$program" "$copy" || { echo "the installed $(basename "$program") is not the one built"; exit 1; }
  echo "installed ${copy#"$work/prefix/"}: the same $(wc -c < "$copy") bytes as the one built"
  installed="$installed $copy"
done
# shellcheck disable=SC2086
sh "$(dirname "$0")/hardening.sh" "$cxx" $installed
