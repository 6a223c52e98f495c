#!/usr/bin/env bash
# Makes sure the build's tools are on the machine.
#   tools/ensure-deps.sh demo   what building the two programs needs: a C++20
#                               compiler, CMake, make and gzip (./demo.sh)
#   tools/ensure-deps.sh        that and what the tests use (./test.sh):
#                               GoogleTest, groff, man, the faketime library,
#                               debhelper and dpkg-dev (the Debian package's
#                               build), lintian and devscripts (hardening-check)
# With GABBLOR_PLOT=1, gnuplot for the benchmark's plot; with GABBLOR_BOOK=1,
# the King James Bible reader and text (bible-kjv) for its reference table;
# with GABBLOR_FUZZ=1, clang and libFuzzer. Installs the missing ones with
# apt-get (without recommended packages) when run as root on a Debian-like
# system; otherwise names them, with the command that installs them, and
# fails.
set -euo pipefail
scope=${1:-all}
case $scope in
  demo | all) ;;
  *)
    echo "usage: $0 [demo]" >&2
    exit 2
    ;;
esac
missing=()
need() { [[ " ${missing[*]} " == *" $1 "* ]] || missing+=("$1"); }
# The compiler CMake will take: $CXX when set, else c++, g++ or clang++.
if [ -n "${CXX:-}" ]; then
  command -v "$CXX" >/dev/null || need g++
else
  command -v c++ >/dev/null || command -v g++ >/dev/null || command -v clang++ >/dev/null || need g++
fi
command -v cmake >/dev/null || need cmake
command -v make >/dev/null || need make
command -v gzip >/dev/null || need gzip
if [ "$scope" = all ]; then
  command -v g++ >/dev/null || need g++
  [ -f /usr/include/gtest/gtest.h ] || need libgtest-dev
  command -v groff >/dev/null || need groff-base
  compgen -G '/usr/lib/*/faketime/libfaketime.so.1' >/dev/null || need libfaketime
  command -v dpkg-deb >/dev/null || need dpkg
  command -v dpkg-buildpackage >/dev/null || need dpkg-dev
  command -v dh >/dev/null || need debhelper
  command -v xz >/dev/null || need xz-utils
  command -v man >/dev/null || need man-db
  command -v lintian >/dev/null || need lintian
  command -v hardening-check >/dev/null || need devscripts
fi
if [ "${GABBLOR_PLOT:-0}" = 1 ]; then
  command -v gnuplot >/dev/null || need gnuplot-nox
fi
if [ "${GABBLOR_BOOK:-0}" = 1 ]; then
  command -v bible >/dev/null || need bible-kjv
fi
if [ "${GABBLOR_FUZZ:-0}" = 1 ]; then
  command -v clang++ >/dev/null || need clang
  # libFuzzer and the sanitizer runtimes come apart from the compiler
  ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 || need libclang-rt-14-dev
fi
[ ${#missing[@]} -eq 0 ] && exit 0
install=(apt-get install -y --no-install-recommends "${missing[@]}")
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
  echo "installing: ${missing[*]}" >&2
  apt-get update -qq >/dev/null
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  exit 0
fi
echo "missing: ${missing[*]}" >&2
if command -v apt-get >/dev/null; then
  echo "install them as root, then run this again:" >&2
  if [ "$(id -u)" = 0 ]; then
    echo "  apt-get update && ${install[*]}" >&2
  else
    echo "  sudo apt-get update && sudo ${install[*]}" >&2
  fi
else
  echo "install them (the Debian package names) with the system's package manager, then run this again" >&2
fi
exit 1
