#!/bin/sh
# package.sh SOURCE OUT SAMPLES CXX: builds the Debian source package and the
# binary package from a copy of the source tree, as a sponsor would:
# an orig tarball of the tree without debian/, then dpkg-buildpackage -us -uc
# (dpkg-source -b, then the binary build, whose dh_auto_test runs the tests).
# lintian -EvIL +pedantic on the result (source, .deb and .changes) finds no
# error and no warning, and every other tag is one listed below with its
# reason. The package's Depends has versions, its files belong to root,
# unpacked into a scratch root its programs work and its man pages read,
# and hardening-check passes on its programs.
# Everything happens under OUT/deb-package; lintian's full output is left in
# OUT/lintian.txt and hardening-check's in OUT/hardening-package.txt.
# Skips (status 77) when a tool or a build dependency is missing.
set -eu
source=$1 out=$2 samples=$3 cxx=$4
here=$(cd "$(dirname "$0")" && pwd)
for tool in dpkg-buildpackage dpkg-source dpkg-checkbuilddeps dh lintian; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

# The informational, pedantic and experimental tags that stay, and why:
# - debian-watch-file-is-missing: upstream publishes no release tarballs
#   anywhere a watch file could look; the package is made beside the code.
# - upstream-metadata-missing-repository: upstream has no public repository
#   yet; debian/upstream/metadata names the contact and where bugs go.
# (The one warning, initial-upload-closes-no-bugs, is overridden in
# debian/gabblor.lintian-overrides, which says why.)
allowed='debian-watch-file-is-missing
upstream-metadata-missing-repository'

rm -f "$out/lintian.txt" "$out/hardening-package.txt"
version=$(dpkg-parsechangelog -l "$source/debian/changelog" -S Version)
upstream=${version%-*}
work=$out/deb-package
tree=$work/gabblor-$upstream
sh "$here/copy_tree.sh" "$source" "$tree"
rm -rf "$tree/debian/.debhelper" "$tree/debian/gabblor" "$tree/obj-"*
(cd "$tree" && dpkg-checkbuilddeps) >"$work/builddeps.txt" 2>&1 ||
  { cat "$work/builddeps.txt"; echo "skipped: build dependencies are missing"; exit 77; }

# The orig tarball: the tree without debian/, stamped with the changelog's time.
epoch=$(dpkg-parsechangelog -l "$tree/debian/changelog" -S Timestamp)
tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$epoch" -C "$work" \
  --exclude="gabblor-$upstream/debian" -cJf "$work/gabblor_$upstream.orig.tar.xz" "gabblor-$upstream"

jobs=${JOBS:-$(nproc)}
echo "building the source and binary packages in $work (parallel=$jobs)"
if ! (cd "$tree" && DEB_BUILD_OPTIONS="parallel=$jobs" dpkg-buildpackage -us -uc) >"$work/build.log" 2>&1; then
  tail -n 60 "$work/build.log"
  echo "dpkg-buildpackage failed (the whole log: $work/build.log)"
  exit 1
fi
# dh_auto_test's summary: how many tests ran, and which were skipped.
summary=$(sed -n '/tests passed, [0-9]* tests failed/,/^make/p' "$work/build.log" | grep -v '^make')
[ -n "$summary" ] || { echo "dh_auto_test ran no test"; exit 1; }
echo "$summary"
changes=$work/gabblor_${version}_$(dpkg-architecture -qDEB_HOST_ARCH).changes
deb=$(ls "$work"/gabblor_"$version"_*.deb)
ls "$work"

status=0
# --fail-on error alone: with --show-overrides lintian counts an overridden
# warning as a failure of its own; warnings are looked for in the output.
lintian -EvIL +pedantic --show-overrides --fail-on error "$changes" >"$out/lintian.txt" 2>&1 || status=$?
cat "$out/lintian.txt"
if [ "$status" -ne 0 ] || grep -Eq '^[EW]:' "$out/lintian.txt"; then
  echo "lintian (exit $status) reports errors or warnings"
  exit 1
fi
unexplained=$(sed -n 's/^[IPX]: [^ ]* [^:]*: \([^ ]*\).*/\1/p; s/^[IPX]: [^ ]*: \([^ ]*\).*/\1/p' "$out/lintian.txt" |
  sort -u | grep -vxF "$allowed" || true)
if [ -n "$unexplained" ]; then
  echo "lintian tags that package.sh does not explain:"; echo "$unexplained"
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
dpkg-deb --contents "$deb"

root=$work/root
rm -rf "$root"
dpkg -x "$deb" "$root"
for doc in changelog.gz changelog.Debian.gz copyright; do
  [ -f "$root/usr/share/doc/gabblor/$doc" ] || { echo "missing /usr/share/doc/gabblor/$doc"; exit 1; }
done
gzip -dc "$root/usr/share/doc/gabblor/changelog.gz" | cmp - "$source/NEWS" ||
  { echo "the upstream changelog is not NEWS"; exit 1; }
sh "$here/run_installed.sh" "$root/usr/bin" "$root/usr/share/man/man1" "$samples"
sh "$here/hardening.sh" "$cxx" "$root/usr/bin/gabblor1" "$root/usr/bin/gabblor2" >"$out/hardening-package.txt" 2>&1 ||
  { cat "$out/hardening-package.txt"; echo "hardening-check fails on the package's programs"; exit 1; }
cat "$out/hardening-package.txt"
echo "package: $(basename "$deb")"
rm -rf "$work"
