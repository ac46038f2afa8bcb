#!/bin/sh
# The checks of libqtn's ABI, for a built libqtn.so.1 and the qtn.h beside it:
#  - it exports the C API alone (qtn_ functions, version node QTN_1), nothing
#    of the C++ insides;
#  - qtn.h compiles as C89, C99 and C++ with -Wall -Wextra -pedantic;
#  - abidiff finds no change against the baseline libqtn.so.1.abi here. Any
#    change fails, an addition too: a new function is announced by
#    refreshing the baseline on purpose (--update), in the same commit.
# Usage: check_abi.sh [--update] LIBQTN_SO INCLUDE_DIR
set -eu
export LC_ALL=C
update=no
if [ "${1-}" = --update ]; then update=yes; shift; fi
[ $# -eq 2 ] || { echo "usage: $0 [--update] LIBQTN_SO INCLUDE_DIR" >&2; exit 2; }
lib=$1
include=$2
here=$(cd "$(dirname "$0")" && pwd)
baseline=$here/libqtn.so.1.abi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Only the C API, each name at version QTN_1.
nm -D --defined-only "$lib" > "$work/exports"
awk '!($2 == "A" && $3 == "QTN_1") && $3 !~ /^qtn_[a-z0-9_]+@@QTN_1$/' "$work/exports" > "$work/foreign"
if [ -s "$work/foreign" ]; then
  echo "$lib exports more than the C API:" >&2
  cat "$work/foreign" >&2
  exit 1
fi
grep -q ' T qtn_' "$work/exports" || { echo "$lib exports no qtn_ function" >&2; exit 1; }
echo "exports: $(grep -c ' T qtn_' "$work/exports") qtn_ functions, nothing else"

# The header in every language a client may use.
printf '#include <qtn.h>\nint main(void) { return qtn_version() == 0; }\n' > "$work/client.c"
cp "$work/client.c" "$work/client.cpp"
for std in c89 c99 c11; do
  ${CC:-cc} -std=$std -Wall -Wextra -pedantic -Werror -I"$include" -c "$work/client.c" -o "$work/client.o"
done
for std in c++98 c++11 c++20; do
  ${CXX:-c++} -std=$std -Wall -Wextra -pedantic -Werror -I"$include" -c "$work/client.cpp" -o "$work/client.o"
done
echo "qtn.h: compiles as C89, C99, C11, C++98, C++11 and C++20"

# The types and functions of the public header, against the baseline.
abidw --headers-dir "$include" --drop-private-types --exported-interfaces-only --no-corpus-path --no-comp-dir-path --no-show-locs \
  --out-file "$work/current.abi" "$lib"
if [ $update = yes ]; then
  cp "$work/current.abi" "$baseline"
  echo "baseline written: $baseline"
  exit 0
fi
status=0
abidiff --no-show-locs "$baseline" "$work/current.abi" > "$work/report" || status=$?
if [ $status -ne 0 ]; then
  cat "$work/report" >&2
  if [ $((status & 8)) -ne 0 ]; then
    echo "abidiff: an incompatible change of libqtn.so.1's ABI (status $status)" >&2
  else
    echo "abidiff: libqtn.so.1's ABI changed (status $status). If the change is meant and compatible," >&2
    echo "refresh the baseline: sh libqtn/abi/check_abi.sh --update $lib $include" >&2
  fi
  exit 1
fi
echo "abidiff: libqtn.so.1 matches the baseline"
