#!/bin/sh
# Each plugin and the Python module use libqtn.so.1 and define none of its
# functions themselves: the engine is shipped once.
# Usage: check-one-engine.sh LIBQTN MODULE...
set -eu
export LC_ALL=C
[ $# -gt 1 ] || { echo "usage: $0 LIBQTN MODULE..." >&2; exit 2; }
api=$(mktemp)
trap 'rm -f "$api"' EXIT
nm -D --defined-only "$1" | awk '$3 ~ /^qtn_/ {sub(/@.*/, "", $3); print $3}' | sort -u > "$api"
[ -s "$api" ] || { echo "$1: exports no qtn_ function" >&2; exit 1; }
shift
for module in "$@"; do
  [ -f "$module" ] || { echo "$module: missing" >&2; exit 1; }
  if ! readelf -d "$module" | grep -q 'Shared library: \[libqtn\.so\.1\]'; then
    echo "$module: does not link libqtn.so.1" >&2; exit 1
  fi
  own=$(nm --defined-only "$module" | awk '{print $NF}' | sort -u | comm -12 - "$api" | head -5)
  if [ -n "$own" ]; then
    echo "$module: carries the engine's own functions:" $own >&2; exit 1
  fi
  echo "$module: links libqtn.so.1, no engine of its own"
done
