#!/bin/sh
# reproducible.sh SOURCE OUT: the binary packages come out byte for byte the
# same from two builds (dpkg-buildpackage -us -uc -b, which takes
# SOURCE_DATE_EPOCH from debian/changelog) in two copies of the tree at
# paths of different lengths, under different time zones and umasks. The
# tests already ran in the other package test; these builds skip them.
# Everything happens under OUT/deb-reproducible. Skips (status 77) when a
# tool or a build dependency is missing.
set -eu
source=$1 out=$2
here=$(cd "$(dirname "$0")" && pwd)
for tool in dpkg-buildpackage dpkg-checkbuilddeps dh; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
version=$(dpkg-parsechangelog -l "$source/debian/changelog" -S Version)
work=$out/deb-reproducible
rm -rf "$work"
jobs=${JOBS:-$(nproc)}
build() {  # build DIR TZ UMASK
  tree=$work/$1/gabblor-${version%-*}
  sh "$here/copy_tree.sh" "$source" "$tree"
  rm -rf "$tree/debian/.debhelper" "$tree/debian/gabblor" "$tree/obj-"*
  (cd "$tree" && dpkg-checkbuilddeps -P nocheck) >"$work/builddeps.txt" 2>&1 ||
    { cat "$work/builddeps.txt"; echo "skipped: build dependencies are missing"; exit 77; }
  echo "building in $tree (TZ=$2, umask $3)"
  if ! (cd "$tree" && umask "$3" && TZ=$2 DEB_BUILD_OPTIONS="nocheck parallel=$jobs" DEB_BUILD_PROFILES=nocheck \
        dpkg-buildpackage -us -uc -b) >"$work/$1.log" 2>&1; then
    tail -n 60 "$work/$1.log"
    echo "dpkg-buildpackage -us -uc -b failed (the whole log: $work/$1.log)"
    exit 1
  fi
}
build a UTC 022
build second-build-with-a-longer-path Asia/Tokyo 002
status=0
for deb in "$work"/a/*.deb; do
  name=$(basename "$deb")
  other=$work/second-build-with-a-longer-path/$name
  if [ ! -f "$other" ]; then
    echo "$name: only the first build made it"; status=1
  elif cmp -s "$deb" "$other"; then
    echo "$name: the same $(wc -c < "$deb") bytes from both builds ($(sha256sum < "$deb" | cut -c1-16))"
  else
    echo "$name: the two builds differ"
    if command -v diffoscope >/dev/null; then
      diffoscope "$deb" "$other" | head -n 80 || true
    else
      dpkg-deb --contents "$deb" >"$work/a.contents"
      dpkg-deb --contents "$other" >"$work/b.contents"
      diff "$work/a.contents" "$work/b.contents" || true
    fi
    status=1
  fi
done
[ "$(ls "$work"/a/*.deb | wc -l)" -ge 1 ] || { echo "no package was built"; exit 1; }
[ "$status" -eq 0 ] && rm -rf "$work"
exit "$status"
