#!/bin/sh
# dpkg-gensymbols lets a symbol whose version is the one being built vanish
# without a word (to it, that symbol was never released): here every symbol
# that debian/libqtn1.symbols lists must be exported by the library, as
# dpkg-gensymbols -c4 already makes sure that nothing unlisted is.
# Usage: check-symbols.sh LISTED LIBRARY
set -eu
export LC_ALL=C
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sed -n 's/^ \([^ ]*\) .*/\1/p' "$1" | sort -u > "$work/listed"
nm -D --defined-only "$2" | awk '{sub(/@@/, "@", $3); if ($3 !~ /@/) $3 = $3 "@" $3; print $3}' | sort -u > "$work/exported"
[ -s "$work/listed" ] || { echo "$1 lists no symbol" >&2; exit 1; }
lost=$(comm -23 "$work/listed" "$work/exported")
if [ -n "$lost" ]; then
  echo "listed in $1 but not exported by $2:" $lost >&2
  exit 1
fi
echo "$(basename "$2"): exports all $(wc -l < "$work/listed") symbols listed in $1"
