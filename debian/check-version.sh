#!/bin/sh
# One version everywhere: the package's is the library's, from include/qtn.h.
set -eu
header=$(sed -n 's/^#define QTN_VERSION_\(MAJOR\|MINOR\|PATCH\) \([0-9][0-9]*\).*/\2/p' include/qtn.h | paste -sd.)
package=$(dpkg-parsechangelog -l debian/changelog -S Version)
if [ "$header" != "$package" ]; then
  echo "debian/changelog says $package, include/qtn.h says ${header:-nothing}: add a changelog entry for $header" >&2
  exit 1
fi
echo "version $package, as include/qtn.h states"
