#!/usr/bin/env bash
# Checks what a user installs: the tool, headers, libraries and CMake package
# under a temporary prefix (a consumer project built against them must make
# the tool's file), the Debian package's contents, and the man page.
# Usage: tests/install_check.sh [build folder, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "-- install into a temporary prefix"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
cmake -S tests/consumer -B "$work/consumer" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/consumer" >/dev/null
for B in 0 1 2 13 64; do
  "$work/prefix/bin/sphgrid" "$B" "$work/grid$B.txt"
  "$work/consumer/consumer" "$B" "$work/grid$B.txt"
done

echo "-- Debian package"
(cd "$build" && cpack -G DEB -B "$work/package" >/dev/null)
package=$(ls "$work"/package/*.deb)
contents=$(dpkg-deb -c "$package")
for path in usr/bin/sphgrid usr/share/man/man1/sphgrid.1 usr/include/sphgrid/grid/grid.h \
            usr/include/sphgrid/gridfile/gridfile.h 'usr/lib/.*libgrid\.a' 'usr/lib/.*libgridfile\.a' \
            'usr/lib/.*cmake/sphgrid/sphgridConfig\.cmake' 'usr/lib/.*cmake/sphgrid/sphgridTargets\.cmake'; do
  if ! grep -Eq " \./$path\$" <<<"$contents"; then
    echo "the package lacks $path" >&2
    exit 1
  fi
done
echo "$(basename "$package"): tool, man page, headers, libraries and CMake package present"

echo "-- man page"
warnings=$(groff -man -ww -z docs/sphgrid.1 2>&1)
if [[ -n "$warnings" ]]; then
  echo "$warnings" >&2
  exit 1
fi
echo "docs/sphgrid.1 renders without warnings"
