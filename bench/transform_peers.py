# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The sphgrid developers
"""What the Python transform benchmarks share: one thread for numpy and healpy (import this
before numpy), healpy when it is installed (else None), random complex coefficients and a
timer."""
import os
import time

os.environ.setdefault("OMP_NUM_THREADS", "1")  # before numpy and healpy start their threads

import numpy as np  # noqa: E402

try:
    import healpy  # noqa: E402
except ImportError:
    healpy = None


def random_complex(rng, shape):
    """Unit-variance complex normal values of the given shape."""
    return (rng.normal(size=shape) + 1j * rng.normal(size=shape)) / np.sqrt(2)


def timed(function):
    """The seconds function() took, and what it gave."""
    start = time.perf_counter()
    result = function()
    return time.perf_counter() - start, result
