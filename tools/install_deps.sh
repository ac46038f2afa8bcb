#!/bin/sh
# Installs the Debian packages given as arguments that are not installed yet.
# As root it runs apt-get; otherwise it prints the exact command and fails.
# Run again, it does nothing once every package is installed.
#
# Its tests run it against a package manager of their own, never the
# machine's: APT_GET and DPKG_QUERY name the programs it runs, DPKG_LOCK the
# lock whose holder it names.
set -eu
# Another package manager (an apt run, unattended-upgrades) may hold dpkg's
# lock; apt waits this long for it, in seconds, before it gives up.
LOCK_WAIT=${APT_LOCK_WAIT:-1800}
LOCK=${DPKG_LOCK:-/var/lib/dpkg/lock-frontend}
APT_GET=${APT_GET:-apt-get}
DPKG_QUERY=${DPKG_QUERY:-dpkg-query}

missing_packages() {
  for package in "$@"; do
    status=$("$DPKG_QUERY" -W -f='${Status}' "$package" 2>/dev/null || true)
    case "$status" in
      "install ok installed") ;;
      *) printf ' %s' "$package" ;;
    esac
  done
}

missing=$(missing_packages "$@")
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages. Install them with:" >&2
  echo "  sudo apt-get install -y --no-install-recommends$missing" >&2
  exit 1
fi
echo "Installing:$missing"
# apt waits for the lock in silence; say what it waits for.
holder=$(lslocks -n -o PID,PATH 2>/dev/null | awk -v lock="$LOCK" '$2 == lock { print $1; exit }')
if [ -n "$holder" ]; then
  echo "Waiting up to $LOCK_WAIT s for the package lock ($LOCK), held by process $holder ($(cat "/proc/$holder/comm" 2>/dev/null || echo gone))..." >&2
fi
export DEBIAN_FRONTEND=noninteractive
apt="$APT_GET -o DPkg::Lock::Timeout=$LOCK_WAIT"
$apt update -qq
# shellcheck disable=SC2086
$apt install -y -qq --no-install-recommends $missing
still=$(missing_packages "$@")
if [ -n "$still" ]; then
  echo "Still not installed:$still" >&2
  exit 1
fi
