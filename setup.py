# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The sphgrid developers
"""Builds the package's compiled core with the project's CMake, for the
interpreter pip runs under, and takes the version from CMakeLists.txt: one
build definition, no second list of sources."""
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "python"))
import build_needs  # noqa: E402

build_needs.check()

from setuptools import Extension, setup  # noqa: E402
from setuptools.command.build_ext import build_ext  # noqa: E402


def project_version():
    with open(os.path.join(HERE, "CMakeLists.txt"), encoding="utf-8") as cmake_lists:
        return re.search(r"project\(sphgrid VERSION (\S+)", cmake_lists.read()).group(1)


def pybind11_cmake_args():
    # pybind11 from pip (isolated builds) carries its CMake files; Debian's
    # pybind11-dev is found by CMake itself.
    try:
        import pybind11
    except ImportError:
        return []
    return ["-Dpybind11_DIR=" + pybind11.get_cmake_dir()]


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        target = os.path.abspath(self.get_ext_fullpath(ext.name))
        with tempfile.TemporaryDirectory(prefix="sphgrid-pip-") as build:
            subprocess.run(["cmake", "-S", HERE, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                            "-DSPHGRID_BUILD_TESTS=OFF", "-DSPHGRID_BUILD_BENCHMARKS=OFF",
                            "-DPYTHON_EXECUTABLE=" + sys.executable] + pybind11_cmake_args(), check=True)
            subprocess.run(["cmake", "--build", build, "--target", "sphgrid_python",
                            "-j", str(os.cpu_count() or 1)], check=True)
            package = os.path.join(build, "python", "sphgrid")
            core = next(name for name in os.listdir(package) if name.startswith("_sphgrid."))
            os.makedirs(os.path.dirname(target), exist_ok=True)
            self.copy_file(os.path.join(package, core), target)


# setuptools' own work folders stay out of the source tree's CMake build folders.
WORK = os.path.join(HERE, "build-pip")
os.makedirs(WORK, exist_ok=True)
setup(version=project_version(), ext_modules=[Extension("sphgrid._sphgrid", sources=[])],
      cmdclass={"build_ext": CMakeBuild},
      options={"build": {"build_base": WORK}, "egg_info": {"egg_base": WORK}})
