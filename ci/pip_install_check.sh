#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The sphgrid developers
# The README's Python install, as written: pip into a fresh venv that sees
# Debian's numpy, without build isolation (no network). Checks the metadata,
# the version, the stubs, a call, and that pip uninstall removes it all.
# Usage: ci/pip_install_check.sh
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3=/usr/bin/python3

"$python3" -m venv --system-site-packages "$work/venv"
venv_python="$work/venv/bin/python"
(cd "$work" && "$venv_python" -m pip install --no-build-isolation --no-index --quiet "$source_dir")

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
# setuptools leaves nothing in the source tree outside build-pip/.
[[ ! -e "$source_dir/sphgrid.egg-info" && ! -e "$source_dir/build/bdist.linux-$(uname -m)" ]]

"$venv_python" -m pip uninstall --yes --quiet sphgrid
if (cd "$work" && "$venv_python" -c "import sphgrid" 2>/dev/null); then
  echo "pip_install_check: sphgrid still imports after pip uninstall" >&2
  exit 1
fi
[[ -z $(find "$work/venv" -path '*sphgrid*' -print -quit) ]] || { echo "pip_install_check: files left after uninstall" >&2; exit 1; }
echo "pip_install_check: installed, used and uninstalled sphgrid $version in a fresh venv"
