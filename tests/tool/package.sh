#!/bin/sh
# cpack builds a Debian package; unpacked into a scratch root, its programs
# work and its man pages are there.
set -eu
build=$1 samples=$2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls -t "$build"/gabblor_*.deb | head -n 1)
dpkg-deb --info "$deb" | grep -q "Package: gabblor"
dpkg -x "$deb" "$root"
sh "$(dirname "$0")/run_installed.sh" "$root/usr/bin" "$root/usr/share/man/man1" "$samples"
echo "package: $(basename "$deb")"
