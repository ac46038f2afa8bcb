#!/bin/sh
# Installs every package in DIR with apt-get, runs the package's own test
# (debian/tests/installed) against the installed system, purges them and
# checks that none of their files is left, and that the song type left the
# desktop's database with them (dpkg's triggers ran both ways).
# Needs root; it changes the system while it runs and undoes it at the end.
# Usage: install_purge.sh DIR
set -eu
dir=$(cd "${1:?usage: $0 DIR}" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
export DEBIAN_FRONTEND=noninteractive
packages=$(for deb in "$dir"/*.deb; do dpkg-deb -f "$deb" Package; done | sort)
[ -n "$packages" ] || { echo "no .deb in $dir" >&2; exit 1; }
work=$(mktemp -d)
installed() {
  for package in $packages; do
    dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q ' installed$' && echo "$package"
  done
  return 0
}
purge() {
  set -- $(installed)
  [ $# -eq 0 ] || apt-get purge -y -q "$@" > "$work/purge.log" 2>&1 || { cat "$work/purge.log" >&2; return 1; }
}
trap 'purge || true; rm -rf "$work"' EXIT

if [ -n "$(installed)" ]; then
  echo "installed already: $(echo $(installed)); purge them first" >&2
  trap 'rm -rf "$work"' EXIT
  exit 1
fi
apt-get install -y -q "$dir"/*.deb > "$work/install.log" 2>&1 || { cat "$work/install.log" >&2; exit 1; }
for package in $packages; do dpkg -L "$package"; done | sort -u > "$work/files"
echo "installed: $(echo $packages)"

status=0
AUTOPKGTEST_TMP=$work "$root/debian/tests/installed" || status=$?

purge
trap 'rm -rf "$work"' EXIT
left=0
while IFS= read -r path; do
  # Directories the system or other packages own stay (/usr/bin, /usr/share/doc...).
  if [ -e "$path" ] && [ ! -d "$path" ]; then echo "left behind: $path" >&2; left=1; fi
  if [ -d "$path" ] && ! dpkg -S "$path" > /dev/null 2>&1 && [ -z "$(ls -A "$path")" ]; then
    echo "left behind: empty directory $path" >&2; left=1
  fi
done < "$work/files"
for package in $packages; do
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -qv 'not-installed'; then
    echo "$package: still known to dpkg after purge" >&2; left=1
  fi
done
if [ -e /usr/share/mime/audio/x-qtn.xml ]; then echo "the MIME database still knows audio/x-qtn" >&2; left=1; fi
[ $left -eq 0 ] && echo "purged: no file left"
[ $status -eq 0 ] && [ $left -eq 0 ]
