# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The sphgrid developers
"""What building the package needs from the interpreter that builds it, checked before
anything is built, so that a Python without them gets one message that names it and
them, instead of a failure deep in setuptools or CMake."""
import glob
import importlib.util
import os
import shutil
import sys
import sysconfig

# pybind11's CMake files: from pip's pybind11, or from Debian's pybind11-dev.
PYBIND11_CMAKE = ["/usr/lib/cmake/pybind11/pybind11Config.cmake", "/usr/share/cmake/pybind11/pybind11Config.cmake",
                  "/usr/local/lib/cmake/pybind11/pybind11Config.cmake",
                  "/usr/local/share/cmake/pybind11/pybind11Config.cmake"]


def _importable(name):
    try:
        return importlib.util.find_spec(name) is not None
    except (ImportError, ValueError):
        return False


def missing():
    """The pieces this interpreter lacks, in words a user can act on."""
    lacking = []
    if not _importable("setuptools"):
        lacking.append("setuptools")
    elif not (_importable("wheel") or _importable("setuptools.command.bdist_wheel")):
        lacking.append("setuptools' wheel support (the wheel package)")
    if not (_importable("pybind11") or any(glob.glob(p) for p in PYBIND11_CMAKE)):
        lacking.append("pybind11")
    if not _importable("numpy"):
        lacking.append("numpy")
    include = sysconfig.get_paths().get("include") or ""
    if not os.path.exists(os.path.join(include, "Python.h")):
        lacking.append(f"Python's C headers (Python.h in {include})")
    if shutil.which("cmake") is None:
        lacking.append("cmake")
    return lacking


def check():
    """Stops with the one message if anything is missing."""
    lacking = missing()
    if not lacking:
        return
    listed = lacking[0] if len(lacking) == 1 else ", ".join(lacking[:-1]) + " and " + lacking[-1]
    version = ".".join(map(str, sys.version_info[:3]))
    raise SystemExit(
        f"sphgrid cannot be built for {sys.executable} (Python {version}): it lacks {listed}.\n"
        "Debian's /usr/bin/python3 has them all once `bash ci/install_packages.sh --python` has run;\n"
        "make the environment with it, so that it sees Debian's numpy and pybind11:\n"
        "    /usr/bin/python3 -m venv --system-site-packages ~/.venvs/sphgrid\n"
        "    ~/.venvs/sphgrid/bin/python -m pip install --no-build-isolation .\n"
        f"Or install the missing pieces for {sys.executable}, or let pip fetch them\n"
        "(with network access: python -m pip install .).")
