#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The sphgrid developers
# The README's Python install, as written (its block marked python-install),
# run with HOME in a temporary folder, so that its venv ~/.venvs/sphgrid is
# fresh and goes at the end; the venv sees Debian's numpy and builds without
# build isolation (no download). Checks the metadata, the version, the stubs,
# runs every marked Python example (python-example* in the README, then the
# docs pages) in a folder of its own, and checks that pip uninstall removes
# it all.
# Usage: ci/pip_install_check.sh
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
extract=("bash" "$source_dir/ci/extract_block.sh")

mkdir "$work/home"
install_commands=$("${extract[@]}" python-install "$source_dir/README.md")
# Debian's own python3 first on PATH, as on a Debian machine (not a pyenv or
# other interpreter that cannot see Debian's numpy and pybind11).
(cd "$source_dir" && HOME="$work/home" PATH="/usr/sbin:/usr/bin:/sbin:/bin:$PATH" bash -euo pipefail -c "$install_commands")
venv="$work/home/.venvs/sphgrid"
venv_python="$venv/bin/python"
[[ -x $venv_python ]] || { echo "pip_install_check: the README's install made no ~/.venvs/sphgrid" >&2; exit 1; }

version=$(sed -n 's/^project(sphgrid VERSION \([^ ]*\) .*/\1/p' "$source_dir/CMakeLists.txt")
shown=$("$venv_python" -m pip show sphgrid)
grep -qx "Version: $version" <<<"$shown"
grep -qx "License: MIT" <<<"$shown"
(cd "$work" && "$venv_python" - "$version" <<'PY')
import importlib.metadata, pathlib, sys
import sphgrid
assert sphgrid.__version__ == sys.argv[1] == importlib.metadata.version("sphgrid"), sphgrid.__version__
assert "numpy" in importlib.metadata.requires("sphgrid")
package = pathlib.Path(sphgrid.__file__).parent
assert (package / "py.typed").exists() and (package / "__init__.pyi").exists()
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
[[ -z $(cd "$venv" && find . -path '*sphgrid*' -print -quit) ]] || { echo "pip_install_check: files left after uninstall" >&2; exit 1; }
echo "pip_install_check: installed, used and uninstalled sphgrid $version in a fresh venv"
