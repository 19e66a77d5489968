# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The sphgrid developers
"""What the Python reading benchmarks share: their size options, and the grid file of each B
written in a temporary folder, one at a time (with the module on PYTHONPATH)."""
import argparse
import os
import tempfile

import sphgrid


def size_options(runs):
    """A parser taking -B (one or more band limits), --runs (default runs) and --dir (the
    folder under which the files are written; TMPDIR when not given)."""
    parser = argparse.ArgumentParser()
    parser.add_argument("-B", type=int, nargs="+", default=[256, 1024, 2048])
    parser.add_argument("--runs", type=int, default=runs)
    parser.add_argument("--dir", default=None)
    return parser


def each_grid_file(band_limits, under=None):
    """Yields (B, path) for each B, path holding the tool's file for B until the next one is
    written; the folder goes with the last."""
    with tempfile.TemporaryDirectory(dir=under) as folder:
        for B in band_limits:
            path = os.path.join(folder, f"grid{B}.txt")
            sphgrid.write_grid_file(B, path)
            yield B, path
            os.remove(path)
