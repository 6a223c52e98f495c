#!/bin/sh
# hardening.sh CXX PROGRAM...: hardening-check finds every protection in the
# programs: PIE, stack protector, fortified calls, read-only relocations,
# immediate binding, and control-flow integrity where the toolchain can give
# it at all (an empty program it links carries the IBT and SHSTK property;
# on Debian 12 the C library's start files do not, so no program can).
# Prints hardening-check's full report. Skips (status 77) without
# hardening-check (Debian's devscripts).
# A program that links the C library in has no dynamic symbols for
# hardening-check to read. Its header and segments are read here instead
# (PIE, full RELRO, immediate binding), and its symbols for the stack
# protector and fortified calls; the C library's own objects may bring those
# too, so the same objects linked to the shared C library are given to
# hardening-check beside it, which tells what the compiler put in.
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
fail() { echo " $1: no"; failed=yes; }
dynamic=
for program in "$@"; do
  if readelf -d "$program" | grep -q '(NEEDED)'; then
    dynamic="$dynamic $program"
    continue
  fi
  echo "$program: C library linked in"
  failed=
  readelf -h "$program" | grep -q 'Type: *DYN' && echo " Position Independent Executable: yes" ||
    fail "Position Independent Executable"
  readelf -lW "$program" | grep -q GNU_RELRO && echo " Read-only relocations: yes" || fail "Read-only relocations"
  readelf -d "$program" | grep -q 'BIND_NOW' && echo " Immediate binding: yes" || fail "Immediate binding"
  nm "$program" | grep -q ' __stack_chk_fail$' && echo " Stack protected: yes" || fail "Stack protected"
  nm "$program" | grep -q ' __[a-z]*_chk$' && echo " Fortify Source functions: yes" || fail "Fortify Source functions"
  if [ -z "$skip" ]; then
    readelf -n "$program" | grep -q 'x86 feature: IBT, SHSTK' && echo " Control flow integrity: yes" ||
      fail "Control flow integrity"
  fi
  [ -z "$failed" ] || exit 1
done
# shellcheck disable=SC2086
[ -z "$dynamic" ] || hardening-check $skip $dynamic
