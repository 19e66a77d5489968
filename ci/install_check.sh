#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The sphgrid developers
# Checks what users and packagers get:
# - an install under a temporary prefix: the public headers compile alone as
#   C++17 with warnings as errors, every strong global symbol the static
#   libraries define lies in namespace sphgrid, a CMake consumer project built against
#   the prefix makes the tool's own file, no Debian-only file is installed,
#   and the install manifest lists every file;
# - sphgrid inside a parent project that has a target named grid and CI=true,
#   taken in by add_subdirectory, FetchContent, find_package on the install
#   and find_package on the build tree: no -Werror reaches sphgrid's targets;
# - the Debian packages, built for /usr as docs/packaging.md's recipe builds them:
#   lintian reports no error or warning, a second build in another folder
#   gives the same bytes, the packaged pkg-config file gives just the
#   libraries, and in a scratch root where both are unpacked the tool writes
#   the exact B = 5 file and the CMake and pkg-config consumers build and
#   run. Nothing is installed system-wide;
# - the man page renders without warnings;
# - the uninstall of docs/packaging.md leaves nothing under the temporary prefix, and
#   in a prefix that had folders of its own it leaves exactly those, and
#   of a new nested prefix it removes the prefix and the parents it made.
# Usage: ci/install_check.sh [build folder, default build]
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
for header in $(cd "$work/prefix/include" && find sphgrid -name '*.h' | sort); do
  echo "#include <$header>" | g++ -std=c++17 -Wall -Wextra -Wpedantic -Werror -fsyntax-only \
    -I "$work/prefix/include" -x c++ -
done
echo "public headers compile alone as C++17"
# Strong definitions only: weak ones (inline functions, the compiler's own
# DW.ref entries) never clash at link time.
leaked=$(for library in "$work"/prefix/lib/*.a; do
  nm -g --defined-only -C "$library" | awk 'NF >= 3 && $2 !~ /^[WVwvu]$/ {sub(/^[^ ]+ [^ ]+ /, ""); print}'
done | grep -v '^sphgrid::' || true)
if [[ -n $leaked ]]; then
  echo "the installed libraries define global symbols outside namespace sphgrid:" >&2
  echo "$leaked" >&2
  exit 1
fi
echo "every global symbol the installed libraries define is in namespace sphgrid"
# Every C++ example CI runs (a cpp-example* marker in the README or a docs
# page), as written, against the install, under AddressSanitizer and
# UndefinedBehaviorSanitizer.
mkdir "$work/examples"
examples=0
while read -r marker page; do
  [[ $marker == cpp-example* ]] || continue
  example="$work/examples/$marker.cpp"
  bash ci/extract_block.sh "$marker" "$page" >"$example"
  g++ -std=c++17 -Wall -Wextra -Werror -fsanitize=address,undefined -fno-sanitize-recover=all \
    -I "$work/prefix/include" -o "${example%.cpp}" "$example" \
    -L "$work/prefix/lib" -lsphgrid_gridfile -lsphgrid_replace -lsphgrid_rotation -lsphgrid_transform -lsphgrid_grid -lm
  if ! (cd "$work/examples" && "${example%.cpp}" >"${example%.cpp}.log" 2>&1); then
    echo "$page: the example $marker fails:" >&2
    tail -n 20 "${example%.cpp}.log" >&2
    exit 1
  fi
  echo "$page: the example $marker compiles and runs"
  examples=$((examples + 1))
done < <(bash ci/extract_block.sh --markers README.md docs/*.md)
((examples > 0)) || { echo "no C++ example marked cpp-example in README.md or docs/" >&2; exit 1; }
echo "the $examples marked C++ examples compile and run clean under ASan and UBSan"
cmake -S tests/consumer -B "$work/consumer" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/consumer" >/dev/null
consumer_runs "$work/prefix/bin/sphgrid" "$work/consumer/consumer"
echo "CMake consumer matches the installed tool"
if [[ -n $(find "$work/prefix" -path '*lintian*' -o -name 'changelog.Debian.gz' -o -name copyright) ]]; then
  echo "cmake --install put Debian-only files under the prefix" >&2
  exit 1
fi
while IFS= read -r installed; do
  [[ -e $installed ]] || { echo "install_manifest.txt lists $installed, which is not there" >&2; exit 1; }
done <"$build/install_manifest.txt"
[[ $(find "$work/prefix" -type f | wc -l) -eq $(grep -c "" "$build/install_manifest.txt") ]]
echo "no Debian-only files in a plain install; install_manifest.txt lists every installed file"

echo "-- sphgrid taken into a parent project with its own target grid"
for way in subdirectory fetchcontent install build-tree; do
  case $way in
    install) options=(-DSPHGRID_TAKEN_BY=package -DCMAKE_PREFIX_PATH="$work/prefix") ;;
    build-tree) options=(-DSPHGRID_TAKEN_BY=package -Dsphgrid_DIR="$PWD/$build") ;;
    *) options=(-DSPHGRID_TAKEN_BY="$way" -DSPHGRID_SOURCE_DIR="$PWD") ;;
  esac
  folder="$work/parent-$way"
  # The parent's CI is on; sphgrid's warnings must not become its errors.
  CI=true cmake -S tests/consumer/parent -B "$folder" "${options[@]}" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
  cmake --build "$folder" -j >/dev/null
  if grep -qE -- '-Werror( |")' "$folder/compile_commands.json"; then
    echo "a parent project with CI=true got -Werror on sphgrid's targets, with sphgrid from: $way" >&2
    exit 1
  fi
  consumer_runs "$work/prefix/bin/sphgrid" "$folder/consumer"
  cmake --build "$folder" --target header_probe_public >/dev/null
  for probe in bare folder installed grid replace; do
    if probe_output=$(cmake --build "$folder" --target "header_probe_$probe" 2>&1) ||
      ! grep -q 'No such file or directory' <<<"$probe_output"; then
      echo "a parent project reached a private header of sphgrid (probe $probe), with sphgrid from: $way" >&2
      exit 1
    fi
  done
  echo "a parent project with its own target grid and CI=true builds and runs without -Werror, with sphgrid from: $way; private headers stay out of reach"
done

echo "-- Debian packages (the recipe of docs/packaging.md)"
# The recipe's configure options, taken from its marked block, so that the
# packages checked here are the ones the recipe builds.
recipe_configure=$(bash ci/extract_block.sh packaging docs/packaging.md | sed -n 's/^cmake -B build-package //p')
[[ -n $recipe_configure ]] || { echo "docs/packaging.md: no 'cmake -B build-package' line in the packaging block" >&2; exit 1; }
read -ra recipe_options <<<"$recipe_configure"
# build_packages FOLDER: the recipe's configure, build and cpack.
build_packages() {
  cmake -B "$1" "${recipe_options[@]}" >/dev/null
  cmake --build "$1" -j >/dev/null
  (cd "$1" && cpack -G DEB >/dev/null)
}
build_packages "$work/package-build"
build_packages "$work/package-build-again"
for package in "$work"/package-build/*.deb; do
  cmp "$package" "$work/package-build-again/$(basename "$package")"
done
echo "two builds of this commit give byte-identical packages"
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
flags=$(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags --libs sphgrid | xargs)
if [[ $flags != "-lsphgrid_gridfile -lsphgrid_replace -lsphgrid_rotation -lsphgrid_transform -lsphgrid_grid -lm" ]]; then
  echo "pkg-config --cflags --libs sphgrid gives: $flags" >&2
  exit 1
fi
echo "the packaged sphgrid.pc gives just the libraries: $flags"
mkdir "$work/make"
PKG_CONFIG_PATH="$pc_dir" PKG_CONFIG="pkg-config --define-variable=prefix=$root/usr" \
  make -s -f tests/consumer/Makefile OUT="$work/make"
consumer_runs "$root/usr/bin/sphgrid" "$work/make/consumer"
echo "pkg-config consumer builds and runs against the unpacked packages"

echo "-- man page"
warnings=$(groff -man -ww -z docs/sphgrid.1 2>&1)
if [[ -n "$warnings" ]]; then
  echo "$warnings" >&2
  exit 1
fi
echo "docs/sphgrid.1 renders without warnings"

echo "-- uninstall (docs/packaging.md's block marked uninstall)"
# uninstall BUILD: docs/packaging.md's two lines, with its build folder.
uninstall() {
  bash -euo pipefail -c "$(bash ci/extract_block.sh uninstall docs/packaging.md | sed "s|build/|$1/|g")"
}
uninstall "$build"
if [[ -e $work/prefix ]]; then
  echo "the uninstall of docs/packaging.md left behind:" >&2
  find "$work/prefix" >&2
  exit 1
fi
echo "the uninstall of docs/packaging.md leaves nothing of the prefix the install made"
mkdir -p "$work/shared/bin" "$work/shared/share/doc"
echo kept >"$work/shared/share/doc/other"
cmake --install "$build" --prefix "$work/shared" >/dev/null
uninstall "$build"
left=$(cd "$work/shared" && find . -mindepth 1 | sort | xargs)
if [[ $left != "./bin ./share ./share/doc ./share/doc/other" ]]; then
  echo "in a prefix that had bin/ and share/doc/other, the uninstall of docs/packaging.md left: $left" >&2
  exit 1
fi
echo "in a prefix with folders of its own, the uninstall removes only what the install made"
cmake --install "$build" --prefix "$work/nested/deep" >/dev/null
uninstall "$build"
if [[ -e $work/nested ]]; then
  echo "in a new nested prefix nested/deep, the uninstall of docs/packaging.md left: $(cd "$work" && find nested | sort | xargs)" >&2
  exit 1
fi
echo "in a new nested prefix, the uninstall removes the prefix and the parents the install made"
