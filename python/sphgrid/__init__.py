# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The sphgrid developers
"""The regular latitude-longitude sampling grid of the unit sphere, as numpy arrays.

For a band limit B (0 <= B <= MAX_B = 23170) the grid has N = 2B rows of polar angles
theta(i) = (2i + 1) pi / (4B) and N columns of azimuths phi(j) = j 2pi / N. Functions on
the sphere of degree below B are sampled exactly enough on it for spherical-harmonic
and rotation work: the quadrature weights integrate them exactly.

Functions
---------
polar_angles(B)          theta(i), shape (N,)
azimuths(B)              phi(j), shape (N,)
points(B)                (x, y, z) of every cell, shape (N, N, 3)
quadrature_weights(B)    Fejer's first rule on the rows, shape (N,)
write_grid_file(B, path, progress=None)
                         the sphgrid tool's exact file, replacing path whole or not at all
read_grid_file(path, progress=None)
                         (points, angles) from a checked grid file

Errors: ValueError for a B out of range or a malformed file (naming the line), OSError with
errno, strerror and filename for a file that cannot be written or read. Long calls release
the GIL and can be interrupted with Ctrl-C.

Examples
--------
>>> import numpy as np, sphgrid
>>> B = 8
>>> w = sphgrid.quadrature_weights(B)
>>> f = sphgrid.points(B)[..., 2] ** 2
>>> round(float(np.sum(w[:, None] * (np.pi / B) * f)), 12) == round(4 * np.pi / 3, 12)
True
"""
from ._sphgrid import (MAX_B, __version__, azimuths, points, polar_angles, quadrature_weights,
                       read_grid_file, write_grid_file)

__all__ = ["MAX_B", "azimuths", "points", "polar_angles", "quadrature_weights", "read_grid_file",
           "write_grid_file"]
from ._sphgrid import analyse, synthesise; __all__ += ["analyse", "synthesise"]  # noqa: E402,E702
