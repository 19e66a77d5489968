#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The sphgrid developers
# Checks what users and packagers get:
# - an install under a temporary prefix: the public headers compile alone as
#   C++17 with warnings as errors, and a CMake consumer project built against
#   the prefix makes the tool's own file;
# - the Debian packages, built for /usr as the README's recipe builds them:
#   lintian reports no error or warning, and in a scratch root where both are
#   unpacked the tool writes the exact B = 5 file and the CMake and
#   pkg-config consumers build and run. Nothing is installed system-wide;
# - the man page renders without warnings.
# Usage: tests/install_check.sh [build folder, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# consumer_runs TOOL CONSUMER: the consumer matches the tool's file for several B.
consumer_runs() {
  for B in 0 1 2 13 64; do
    "$1" "$B" "$work/grid$B.txt"
    "$2" "$B" "$work/grid$B.txt" >/dev/null
  done
}

echo "-- install into a temporary prefix"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
for header in sphgrid/grid/grid.h sphgrid/replace/replace.h sphgrid/gridfile/gridfile.h; do
  echo "#include <$header>" | g++ -std=c++17 -Wall -Wextra -Wpedantic -Werror -fsyntax-only \
    -I "$work/prefix/include" -x c++ -
done
echo "public headers compile alone as C++17"
# Every C++ example in the README, as written, against the install, under
# AddressSanitizer and UndefinedBehaviorSanitizer.
mkdir "$work/examples"
awk -v out="$work/examples/example" '/^```cpp$/ {n++; file = out n ".cpp"; inside = 1; next}
  /^```$/ {inside = 0} inside {print > file}' README.md
for example in "$work"/examples/*.cpp; do
  g++ -std=c++17 -Wall -Wextra -Werror -fsanitize=address,undefined -fno-sanitize-recover=all \
    -I "$work/prefix/include" -o "${example%.cpp}" "$example" \
    -L "$work/prefix/lib" -lsphgrid_gridfile -lsphgrid_replace -lsphgrid_grid -lm
  (cd "$work/examples" && "${example%.cpp}" >/dev/null)
done
echo "the README's C++ examples compile and run clean under ASan and UBSan"
cmake -S tests/consumer -B "$work/consumer" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/consumer" >/dev/null
consumer_runs "$work/prefix/bin/sphgrid" "$work/consumer/consumer"
echo "CMake consumer matches the installed tool"

echo "-- Debian packages (the README's recipe)"
cmake -B "$work/package-build" -DCMAKE_INSTALL_PREFIX=/usr -DSPHGRID_BUILD_TESTS=OFF \
  -DSPHGRID_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$work/package-build" -j >/dev/null
(cd "$work/package-build" && cpack -G DEB >/dev/null)
root="$work/root"
for package in "$work"/package-build/*.deb; do
  lintian --fail-on error,warning "$package"
  dpkg-deb -x "$package" "$root"
  echo "$(basename "$package"): lintian reports no error or warning"
done
"$root/usr/bin/sphgrid" 5 "$work/five.txt"
"$build/bench/sphgrid_plain" 5 "$work/five-plain.txt"
cmp "$work/five.txt" "$work/five-plain.txt"
echo "the packaged tool writes the exact B = 5 file"
cmake -S tests/consumer -B "$work/root-consumer" -DCMAKE_PREFIX_PATH="$root/usr" >/dev/null
cmake --build "$work/root-consumer" >/dev/null
consumer_runs "$root/usr/bin/sphgrid" "$work/root-consumer/consumer"
echo "CMake consumer builds and runs against the unpacked packages"
pc_dir=$(dirname "$(find "$root" -name sphgrid.pc)")
mkdir "$work/make"
PKG_CONFIG_PATH="$pc_dir" make -s -f tests/consumer/Makefile OUT="$work/make"
consumer_runs "$root/usr/bin/sphgrid" "$work/make/consumer"
echo "pkg-config consumer builds and runs against the unpacked packages"

echo "-- man page"
warnings=$(groff -man -ww -z docs/sphgrid.1 2>&1)
if [[ -n "$warnings" ]]; then
  echo "$warnings" >&2
  exit 1
fi
echo "docs/sphgrid.1 renders without warnings"
