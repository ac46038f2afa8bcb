#!/bin/sh
# Builds the Debian packages of one commit (or tree) of this repository:
# `git archive` of REV (default HEAD) is unpacked to OUT/src/rodizar-VERSION,
# dpkg-buildpackage builds the source and binary packages there, and they
# land in OUT (default build-deb/). What is not committed is not built, so
# the same commit gives the same packages wherever and whenever it is built.
# DEB_BUILD_OPTIONS defaults to parallel=2.
# Usage: build_debs.sh [OUT [REV]]
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-$root/build-deb}
rev=${2:-HEAD}
mkdir -p "$out"
out=$(cd "$out" && pwd)
cd "$root"
version=$(git show "$rev:debian/changelog" | sed -n '1s/^rodizar (\([^)]*\)).*/\1/p')
[ -n "$version" ] || { echo "no version in $rev:debian/changelog" >&2; exit 1; }

rm -rf "$out/src"
rm -f "$out"/*.deb "$out"/*.ddeb "$out"/*.changes "$out"/*.buildinfo "$out"/*.dsc "$out"/rodizar_*.tar.*
mkdir -p "$out/src"
git archive --format=tar --prefix="rodizar-$version/" "$rev" | tar -x -C "$out/src"

cd "$out/src/rodizar-$version"
export DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS-parallel=2}"
# The system's tools only, as on a build daemon: not a Python or compiler
# wrapper of the user's.
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
unset PYTHONPATH CCACHE_DIR CMAKE_CXX_COMPILER_LAUNCHER CMAKE_C_COMPILER_LAUNCHER
start=$(date +%s)
dpkg-buildpackage -uc -us
echo "dpkg-buildpackage took $(( $(date +%s) - start )) s"
cd "$out"
# dpkg-buildpackage writes beside the tree: the packages, .dsc, .changes...
find src -maxdepth 1 -type f -exec mv {} . \;
rm -rf src
ls -l "$out"
