#!/bin/sh
# cpack builds a Debian package that lintian passes with no error and no
# warning (informational tags may stay; CMakeLists.txt says why each does).
# Its Depends has versions, its files belong to root, and unpacked into a
# scratch root its programs work and its man pages read.
# lintian's full output is left in BUILD/lintian.txt for the test command to
# print.
set -eu
build=$1 samples=$2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
rm -f "$build"/gabblor_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/gabblor_*.deb)
dpkg-deb --info "$deb" | grep -q "Package: gabblor"

command -v lintian >/dev/null || { echo "skipped: lintian is not installed"; exit 77; }
# --display-info shows the informational tags too; --fail-on makes a warning
# fail the run as an error does (and a run-time error of lintian's own).
status=0
lintian --fail-on error,warning --display-info "$deb" >"$build/lintian.txt" 2>&1 || status=$?
cat "$build/lintian.txt"
if [ "$status" -ne 0 ] || grep -Eq '^[EW]:' "$build/lintian.txt"; then
  echo "lintian (exit $status) reports errors or warnings on $(basename "$deb")"
  exit 1
fi

depends=$(dpkg-deb --field "$deb" Depends)
echo "Depends: $depends"
echo "$depends" | grep -Eq 'libc6 \(>= [0-9]' || { echo "Depends has no versioned libc6"; exit 1; }
# Every member belongs to root:root; directories 0755, programs 0755,
# other files 0644.
dpkg-deb --contents "$deb" | awk '
  $2 != "root/root" { print "not owned by root: " $0; bad = 1 }
  /^d/ && $1 != "drwxr-xr-x" { print "directory mode: " $0; bad = 1 }
  /^-/ && $NF ~ /\/bin\// && $1 != "-rwxr-xr-x" { print "program mode: " $0; bad = 1 }
  /^-/ && $NF !~ /\/bin\// && $1 != "-rw-r--r--" { print "file mode: " $0; bad = 1 }
  END { exit bad }'

dpkg -x "$deb" "$root"
sh "$(dirname "$0")/run_installed.sh" "$root/usr/bin" "$root/usr/share/man/man1" "$samples"
echo "package: $(basename "$deb")"
