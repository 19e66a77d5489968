# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The sphgrid developers
"""The one check of array arguments shared by every call: numeric, and not masked."""
import numpy as _np


def refuse_masked(values, name):
    if isinstance(values, _np.ma.MaskedArray):
        raise TypeError(f"{name} must not be a masked array (its mask would be ignored); "
                        f"pass {name}.filled(value) or fill the masked samples first")


def numeric(values, name):
    """values as a numeric numpy array, or TypeError (masked arrays and non-numeric dtypes)."""
    refuse_masked(values, name)
    given = values
    values = _np.asarray(values)
    if values.dtype.kind not in "biufc":
        if given is None:
            raise TypeError(f"{name} must be numeric, not None")
        what = "an array" if isinstance(given, _np.ndarray) else f"a {type(given).__name__}, as an array"
        raise TypeError(f"{name} must be numeric, not {what} of dtype {values.dtype}")
    return values
