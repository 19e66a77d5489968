#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The sphgrid developers
# The README's Python install recipe, run as written (the block marked
# python-install) with ~ in a scratch folder,
# offline, and with a foreign python3 first on PATH: a venv without system
# site packages, which lacks numpy and wheel as a pyenv or python.org build
# does. Checks what pip show prints, the version, the stubs, a call, that
# every marked Python example (python-example* in the README, then the docs
# pages) runs, pip uninstall removes it all, and the foreign python3
# building the package gets the one clear message naming it and what it lacks.
# Usage: ci/pip_install_check.sh
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
extract=("bash" "$source_dir/ci/extract_block.sh")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

recipe=$("${extract[@]}" python-install "$source_dir/README.md")

# The foreign python3: Debian's interpreter in a venv of its own, without
# Debian's site-packages (pip and setuptools from ensurepip, nothing else).
/usr/bin/python3 -m venv "$work/foreign"
foreign_path="$work/foreign/bin:$PATH"
home="$work/home"
mkdir -p "$home"
[[ $(PATH=$foreign_path command -v python3) == "$work/foreign/bin/python3" ]]

echo "pip_install_check: running the recipe with $work/foreign/bin/python3 first on PATH"
shown=$(cd "$source_dir" && HOME=$home PATH=$foreign_path PIP_NO_INDEX=1 bash -euo pipefail -c "$recipe")
version=$(sed -n 's/^project(sphgrid VERSION \([^ ]*\) .*/\1/p' "$source_dir/CMakeLists.txt")
for line in "Name: sphgrid" "Version: $version" "License: MIT" "Requires: numpy"; do
  grep -qx "$line" <<<"$shown" || { echo "pip_install_check: pip show did not print \"$line\"" >&2; exit 1; }
done
venv_python="$home/.venvs/sphgrid/bin/python"
(cd "$work" && "$venv_python" - "$version" <<'PY')
import importlib.metadata, inspect, pathlib, sys
import sphgrid
assert sphgrid.__version__ == sys.argv[1] == importlib.metadata.version("sphgrid"), sphgrid.__version__
assert "numpy" in importlib.metadata.requires("sphgrid")
package = pathlib.Path(sphgrid.__file__).parent
assert (package / "py.typed").exists() and (package / "__init__.pyi").exists()
assert list(inspect.signature(sphgrid.points).parameters) == ["B"]
assert sphgrid.quadrature_weights(3).shape == (6,)
PY
# The marked examples, in order, in one folder (the numpy recipe reads the
# file the README's example writes).
mkdir "$work/examples"
(cd "$source_dir" && "${extract[@]}" --markers README.md docs/*.md) | while read -r marker page; do
  [[ $marker == python-example* ]] || continue
  "${extract[@]}" "$marker" "$source_dir/$page" >"$work/examples/$marker.py"
  (cd "$work/examples" && "$venv_python" "$marker.py" >/dev/null) || { echo "pip_install_check: $page: the example $marker fails" >&2; exit 1; }
  echo "pip_install_check: $page: the example $marker runs"
done
# setuptools leaves nothing in the source tree outside build-pip/.
[[ ! -e "$source_dir/sphgrid.egg-info" && ! -e "$source_dir/build/bdist.linux-$(uname -m)" ]]

"$venv_python" -m pip uninstall --yes --quiet sphgrid
if (cd "$work" && "$venv_python" -c "import sphgrid" 2>/dev/null); then
  echo "pip_install_check: sphgrid still imports after pip uninstall" >&2
  exit 1
fi
[[ -z $(find "$home/.venvs/sphgrid/lib" -name '*sphgrid*' -print -quit) ]] ||
  { echo "pip_install_check: files left after uninstall" >&2; exit 1; }

echo "pip_install_check: the recipe's pip step with the foreign python3 instead of Debian's"
if output=$(cd "$source_dir" && PATH=$foreign_path PIP_NO_INDEX=1 python3 -m pip install --no-build-isolation . 2>&1); then
  echo "pip_install_check: the foreign python3 built the package without numpy" >&2
  exit 1
fi
expected="sphgrid cannot be built for $work/foreign/bin/python3 (Python "
lacks="it lacks setuptools' wheel support (the wheel package) and numpy."
if ! grep -qF "$expected" <<<"$output" || ! grep -qF "$lacks" <<<"$output" ||
   ! grep -qF "/usr/bin/python3 -m venv --system-site-packages ~/.venvs/sphgrid" <<<"$output" ||
   grep -q "bdist_wheel" <<<"$output"; then
  echo "pip_install_check: the foreign python3 did not get the clear message; pip printed:" >&2
  printf '%s\n' "$output" | tail -n 30 >&2
  exit 1
fi
echo "pip_install_check: installed, used and uninstalled sphgrid $version as the README gives it;" \
  "a python3 without numpy and wheel is told so"
