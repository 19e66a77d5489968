# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The sphgrid developers
"""Texts several docstrings share, and the one way they are put in."""
from . import _sphgrid
from ._workers import MOST_WORKERS

_, _MAX_TRANSFORM_B = _sphgrid._spin_limits()

TRANSFORM_B_PARAMETER = f"""B : int
    Band limit of the grid, 1 <= B <= {_MAX_TRANSFORM_B}."""

WORKERS_PARAMETER = f"""workers : int, optional
    Threads the call may use, 1 by default; as scipy.fft reads it, a negative count
    counts back from os.cpu_count() (-1 is every core), 0 is refused, and at most
    {MOST_WORKERS}. The result is the same bits for every count (docs/transforms.md,
    "Conventions")."""

FLOAT_OUT_PARAMETER = """out : numpy.ndarray, optional
    A C-contiguous float64 array of the result's shape to write into and return."""

POINT_ANGLES_PARAMETER = """theta, phi : array_like
    The points' polar angles in [0, pi] and azimuths, of one shape. Each distinct theta
    runs its own recurrence: scattered points cost thousands of times a grid sample,
    points on shared rings (HEALPix's) a few times."""


def with_sections(function, sections):
    """Puts the texts of sections (a name such as "{B_PARAMETER}" to its text) in function's
    docstring, each line at the indentation of the line that names it, so that help() shows
    aligned sections. Under python -OO there is no docstring to fill."""
    if function.__doc__ is None:
        return function
    lines = []
    for line in function.__doc__.split("\n"):
        name = line.strip()
        if name in sections:
            indent = line[:len(line) - len(line.lstrip())]
            lines.extend(indent + text if text else text for text in sections[name].split("\n"))
        else:
            lines.append(line)
    function.__doc__ = "\n".join(lines)
    return function


def with_shared(function):
    """with_sections for the texts above: {TRANSFORM_B_PARAMETER}, {WORKERS_PARAMETER},
    {FLOAT_OUT_PARAMETER} and {POINT_ANGLES_PARAMETER}."""
    return with_sections(function, {"{TRANSFORM_B_PARAMETER}": TRANSFORM_B_PARAMETER,
                                    "{WORKERS_PARAMETER}": WORKERS_PARAMETER,
                                    "{FLOAT_OUT_PARAMETER}": FLOAT_OUT_PARAMETER,
                                    "{POINT_ANGLES_PARAMETER}": POINT_ANGLES_PARAMETER})
