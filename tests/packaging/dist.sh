#!/bin/sh
# The source tarball of the committed tree: OUT/rodizar-VERSION.tar.gz, the
# version from include/qtn.h. git archive stamps every file with the
# commit's time and gzip -n leaves out name and time, so the same commit
# gives the same bytes.
# Usage: dist.sh [OUT [REV]]
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-$root/build-deb}
rev=${2:-HEAD}
cd "$root"
version=$(git show "$rev:include/qtn.h" |
  sed -n 's/^#define QTN_VERSION_\(MAJOR\|MINOR\|PATCH\) \([0-9][0-9]*\).*/\2/p' | paste -sd.)
case $version in
  *.*.*) ;;
  *) echo "no version in $rev:include/qtn.h" >&2; exit 1 ;;
esac
mkdir -p "$out"
tarball=$out/rodizar-$version.tar.gz
git archive --format=tar --prefix="rodizar-$version/" "$rev" | gzip -n -9 > "$tarball.part"
mv "$tarball.part" "$tarball"
echo "$tarball"
