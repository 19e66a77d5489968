# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The sphgrid developers
"""The one reading of ``workers=`` for every call that takes it, as scipy.fft reads it."""
import operator as _operator
import os as _os

MOST_WORKERS = 1024


def worker_count(workers, most=MOST_WORKERS):
    """workers as a thread count: a positive count as it is (up to most), a negative one counted
    back from os.cpu_count() (-1 is every core, -2 all but one); zero is refused."""
    count = _operator.index(workers)
    if count < 0:
        cores = _os.cpu_count() or 1
        if count < -cores:
            raise ValueError(f"workers = {count} counts back past the {cores} cores")
        count += cores + 1
    if count == 0:
        raise ValueError("workers must not be zero (1 is one thread, -1 every core)")
    if count > most:
        raise ValueError(f"workers must be at most {most}, not {count}")
    return count
