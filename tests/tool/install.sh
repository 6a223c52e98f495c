#!/bin/sh
# install.sh SOURCE SAMPLES: in a fresh build tree that builds the two
# programs alone, as ./demo.sh does, cmake --install honours the prefix and
# DESTDIR and installs every file; the installed programs work.
set -eu
source=$1 samples=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake -S "$source" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$work/build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-4}" --target gabblor1 gabblor2 >/dev/null
DESTDIR="$work/root" cmake --install "$work/build" --prefix /opt/gabblor >"$work/install.log" ||
  { cat "$work/install.log"; echo "cmake --install failed after a build of the programs alone"; exit 1; }
(cd "$work/root" && find . -type f | sort) >"$work/files"
cat "$work/files"
sh "$(dirname "$0")/run_installed.sh" "$work/root/opt/gabblor/bin" "$work/root/opt/gabblor/share/man/man1" "$samples"
