# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The sphgrid developers
"""The package's build backend: setuptools', after the check of what the build needs,
which runs before setuptools is imported, so that its absence is reported too."""
import build_needs

build_needs.check()

from setuptools.build_meta import *  # noqa: E402,F401,F403
