#!/bin/sh
# hardening.sh CXX PROGRAM...: hardening-check finds every protection in the
# programs: PIE, stack protector, fortified calls, read-only relocations,
# immediate binding, and control-flow integrity where the toolchain can give
# it at all (an empty program it links carries the IBT and SHSTK property;
# on Debian 12 the C library's start files do not, so no program can).
# Prints hardening-check's full report. Skips (status 77) without
# hardening-check (Debian's devscripts).
set -eu
cxx=$1
shift
command -v hardening-check >/dev/null ||
  { echo "skipped: hardening-check (Debian's devscripts) is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'int main() { return 0; }\n' >"$work/empty.cc"
skip=
if ! "$cxx" -fcf-protection "$work/empty.cc" -o "$work/empty" 2>/dev/null ||
   ! readelf -n "$work/empty" | grep -q 'x86 feature: IBT, SHSTK'; then
  skip=--nocfprotection
  echo "note: control-flow integrity not required: an empty program linked here has no IBT/SHSTK property either"
fi
# shellcheck disable=SC2086
hardening-check $skip "$@"
