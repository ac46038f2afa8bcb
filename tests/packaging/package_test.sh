#!/bin/sh
# The checks of the packages `make deb` built in DIR (default build-deb):
#  1. lintian: no error and no warning on the source and binary packages;
#  2. one version: debian/changelog's is include/qtn.h's;
#  3. install, use from the system's paths and purge (install_purge.sh);
#  4. the same commit built again in another folder, later, gives the same
#     bytes: every .deb compared with cmp (diffoscope shows a difference);
#  5. make dist twice gives the same tarball.
# The ABI checks (exports, header, abidiff against libqtn/abi/) and the
# symbols file run inside every package build.
# Usage: package_test.sh [DIR]
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
dir=$(cd "${1:-$root/build-deb}" && pwd)
here=$root/tests/packaging
cd "$root"

echo "== lintian"
lintian --fail-on error,warning --display-level '>=warning' "$dir"/rodizar_*.changes
echo "lintian: clean"

echo "== one version"
sh debian/check-version.sh

echo "== install, use, purge"
sh "$here/install_purge.sh" "$dir"

echo "== a second build gives the same bytes"
again=$(mktemp -d /tmp/qtn-repro-XXXXXX)
trap 'rm -rf "$again"' EXIT
sh "$here/build_debs.sh" "$again/elsewhere/out" > "$again/build.log" 2>&1 || { tail -50 "$again/build.log" >&2; exit 1; }
differ=0
for deb in "$dir"/*.deb; do
  other=$again/elsewhere/out/$(basename "$deb")
  if ! cmp "$deb" "$other"; then
    differ=1
    diffoscope --text - "$deb" "$other" | head -200 >&2 || true
  fi
done
[ "$(ls "$dir"/*.deb | wc -l)" -eq "$(ls "$again"/elsewhere/out/*.deb | wc -l)" ] || { echo "not the same packages" >&2; differ=1; }
[ $differ -eq 0 ] || exit 1
echo "the same bytes: $(ls "$dir"/*.deb | wc -l) packages"

echo "== make dist gives the same bytes"
first=$(sh "$here/dist.sh" "$again/dist1")
second=$(sh "$here/dist.sh" "$again/dist2")
cmp "$first" "$second"
echo "the same bytes: $(basename "$first")"
echo "package checks passed"
