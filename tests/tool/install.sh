#!/bin/sh
# cmake --install honours the prefix and DESTDIR; the installed programs work.
set -eu
build=$1 samples=$2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
DESTDIR="$root" cmake --install "$build" --prefix /opt/gabblor >/dev/null
sh "$(dirname "$0")/run_installed.sh" "$root/opt/gabblor/bin" "$root/opt/gabblor/share/man/man1" "$samples"
