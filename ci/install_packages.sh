#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The sphgrid developers
# Installs, from Debian's packages, whatever the given list lacks; with no
# arguments, what the test suite needs (GoogleTest, and pybind11, numpy and
# pytest for the Python module, mpmath for its weights' reference, mypy for its stubs); with
# --python, what building and using the Python package with Debian's
# interpreter needs, and no test packages; with --packaging, what the Debian
# package recipe needs. A .deb file given by its path is always installed.
# Uses sudo when not run as root.
# Usage: ci/install_packages.sh [--python | --packaging | package-or-file.deb ...]
set -euo pipefail
packages=("$@")
if ((${#packages[@]} == 0)); then
  packages=(cmake g++ make libgtest-dev python3-dev pybind11-dev python3-numpy python3-pytest python3-mpmath python3-mypy)
elif [[ ${packages[0]} == --python ]]; then
  packages=(cmake g++ make python3-dev python3-venv python3-pip python3-setuptools python3-wheel pybind11-dev
            python3-numpy)
elif [[ ${packages[0]} == --packaging ]]; then
  # dpkg-shlibdeps computes the tool's dependencies, file tells cpack what to strip.
  packages=(dpkg-dev file lintian pkgconf)
fi
missing=()
for package in "${packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
((${#missing[@]} == 0)) && exit 0
as_root=()
if [[ $(id -u) -ne 0 ]]; then
  if ! command -v sudo >/dev/null; then
    echo "install_packages.sh: not root and no sudo; as root, run: apt-get install ${missing[*]}" >&2
    exit 1
  fi
  as_root=(sudo)
fi
echo "installing ${missing[*]}"
"${as_root[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
