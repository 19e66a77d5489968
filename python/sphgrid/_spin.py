# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The sphgrid developers
"""Spin-weighted transforms, gradients and synthesis at any points.

Conventions (healpy's for spin fields; docs/transforms.md, "Spin fields"):
sY_lm = (-1)^s sqrt((2l+1)/(4 pi)) d^l_{m,-s}(theta) exp(i m phi), which for s = 0 is
the scalar Y_lm with the Condon-Shortley phase. The pair form takes two real maps
(Q, U) and two coefficient arrays (E, B) in healpy's layout, with
Q + iU = sum of -(E_lm + i B_lm) sY_lm, as healpy's alm2map_spin and map2alm_spin.
"""

import math as _math
import operator as _operator

import numpy as _np

from . import _sphgrid
from ._arrays import numeric as _numeric
from ._docstrings import with_shared as _with_shared
from ._workers import worker_count as _worker_count

MAX_SPIN_WORKERS, _MAX_BAND_LIMIT = _sphgrid._spin_limits()


def _integer(value, name, low, high):
    try:
        number = _operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}") from None
    if not low <= number <= high:
        raise ValueError(f"{name} must be from {low} to {high}, not {number}")
    return number


def _real(values, name):
    array = _numeric(values, name)
    if array.dtype.kind == "c":
        raise TypeError(f"{name} must be real, not complex")
    return _np.ascontiguousarray(array, dtype=_np.float64)


def _complex(values, name):
    return _np.ascontiguousarray(_numeric(values, name), dtype=_np.complex128)


def _real_count(lmax, mmax):
    return (mmax + 1) * (2 * lmax + 2 - mmax) // 2


def _degrees(lmax, mmax, default_lmax, count=None):
    """lmax and mmax as given, or lmax from B (default_lmax) or from a real layout's count."""
    if lmax is None:
        if default_lmax is not None:
            lmax = default_lmax
        else:
            # (lmax + 1)(lmax + 2) / 2 coefficients when mmax = lmax.
            root = (_math.isqrt(8 * count + 1) - 3) // 2
            if mmax is not None or _real_count(root, root) != count:
                raise ValueError(f"lmax cannot be told from {count} coefficients; give lmax=")
            lmax = root
    lmax = _integer(lmax, "lmax", 0, _MAX_BAND_LIMIT - 1)
    mmax = lmax if mmax is None else _integer(mmax, "mmax", 0, lmax)
    return lmax, mmax


def _output(out, shape, dtype):
    if out is None:
        return _np.empty(shape, dtype)
    if not isinstance(out, _np.ndarray) or out.dtype != dtype or out.shape != tuple(shape) or \
            not out.flags.c_contiguous or not out.flags.writeable:
        raise ValueError(f"out must be a writeable C-contiguous {_np.dtype(dtype).name} array of shape {tuple(shape)}")
    return out


def _band_limit(values, name, trailing):
    shape = values.shape
    if values.ndim < trailing or shape[-1] != shape[-2] or shape[-1] % 2 or not 2 <= shape[-1] <= 2 * _MAX_BAND_LIMIT:
        wanted = "(2, N, N)" if trailing == 3 else "(N, N)"
        raise ValueError(f"{name} must have shape (..., {wanted[1:]} with N = 2B, 1 <= B <= {_MAX_BAND_LIMIT}, not {shape}")
    if trailing == 3 and shape[-3] != 2:
        raise ValueError(f"{name} must hold two maps, shape (..., 2, N, N), not {shape}")
    return shape[-1] // 2


def analyse_spin(values, spin, real=False, lmax=None, mmax=None, workers=1, out=None):
    """The spin-s analysis (analyse(..., spin=s)); see analyse."""
    spin = _integer(spin, "spin", 0, _MAX_BAND_LIMIT)
    workers = _worker_count(workers)  # C++ runs at most MAX_SPIN_WORKERS threads
    if real:
        maps = _real(values, "values")
        B = _band_limit(maps, "values", 3)
        lmax, mmax = _degrees(lmax, mmax, B - 1)
        return _pair_analysis(maps, spin, lmax, mmax, workers, out)
    field = _complex(values, "values")
    B = _band_limit(field, "values", 2)
    lmax, mmax = _degrees(lmax, mmax, B - 1)
    lead = field.shape[:-2]
    result = _output(out, lead + ((lmax + 1) ** 2,), _np.complex128)
    for index in _np.ndindex(*lead):
        _sphgrid._complex_spin_analyse(field[index], spin, lmax, mmax, workers, result[index])
    return result


def _pair_analysis(maps, spin, lmax, mmax, workers, out):
    lead = maps.shape[:-3]
    result = _output(out, lead + (2, _real_count(lmax, mmax)), _np.complex128)
    for index in _np.ndindex(*lead):
        _sphgrid._spin_analyse(maps[index], spin, lmax, mmax, workers, result[index])
    return result


def _pair_synthesis(pairs, B, spin, lmax, mmax, workers, out):
    lead = pairs.shape[:-2]
    result = _output(out, lead + (2, 2 * B, 2 * B), _np.float64)
    for index in _np.ndindex(*lead):
        pair = pairs[index]
        _sphgrid._spin_synthesise(pair[0], pair[1], B, spin, lmax, mmax, workers, result[index])
    return result


def synthesise_spin(alm, B, spin, real=False, lmax=None, mmax=None, workers=1, out=None):
    """The spin-s synthesis (synthesise(..., spin=s)); see synthesise."""
    B = _integer(B, "B", 1, _MAX_BAND_LIMIT)
    spin = _integer(spin, "spin", 0, _MAX_BAND_LIMIT)
    workers = _worker_count(workers)  # C++ runs at most MAX_SPIN_WORKERS threads
    lmax, mmax = _degrees(lmax, mmax, B - 1)
    coefficients = _complex(alm, "alm")
    N = 2 * B
    if real:
        count = _real_count(lmax, mmax)
        if coefficients.ndim < 2 or coefficients.shape[-2:] != (2, count):
            raise ValueError(f"alm must have shape (..., 2, {count}) (E and B for lmax = {lmax}, mmax = {mmax}), "
                             f"not {coefficients.shape}")
        return _pair_synthesis(coefficients, B, spin, lmax, mmax, workers, out)
    count = (lmax + 1) ** 2
    if coefficients.ndim < 1 or coefficients.shape[-1] != count:
        raise ValueError(f"alm must have shape (..., {count}) ((lmax + 1)^2 for lmax = {lmax}), not {coefficients.shape}")
    lead = coefficients.shape[:-1]
    result = _output(out, lead + (N, N), _np.complex128)
    for index in _np.ndindex(*lead):
        _sphgrid._complex_spin_synthesise(coefficients[index], B, spin, lmax, mmax, workers, result[index])
    return result


def _scalar_coefficients(alm, lmax, mmax, default_lmax):
    coefficients = _complex(alm, "alm")
    if coefficients.ndim < 1:
        raise ValueError("alm must be an array of coefficients in the real layout")
    lmax, mmax = _degrees(lmax, mmax, default_lmax, coefficients.shape[-1])
    count = _real_count(lmax, mmax)
    if coefficients.shape[-1] != count:
        raise ValueError(f"alm must have shape (..., {count}) (lmax = {lmax}, mmax = {mmax}), not {coefficients.shape}")
    return coefficients, lmax, mmax


@_with_shared
def gradient(alm, B, lmax=None, mmax=None, workers=1, out=None):
    """The gradient of a real field on the grid: df/dtheta and (1 / sin theta) df/dphi.

    As healpy's alm2map_der1 gives its two derivative maps, at the grid's exact nodes: through
    the spin-1 synthesis with E = sqrt(l(l+1)) a_lm and B = 0. Runs in steps without the GIL;
    Ctrl-C (KeyboardInterrupt) stops it between steps.

    Parameters
    ----------
    alm : array_like, shape (..., ncoeff)
        The field's coefficients in the real layout (healpy's) for lmax and mmax.
    {TRANSFORM_B_PARAMETER}
    lmax, mmax : int, optional
        Largest degree (at most B - 1; default B - 1) and order (default lmax).
    {WORKERS_PARAMETER}
    {FLOAT_OUT_PARAMETER}

    Returns
    -------
    numpy.ndarray
        float64, shape (..., 2, N, N): d/dtheta first, then (1 / sin theta) d/dphi.

    Raises
    ------
    ValueError
        If B, lmax, mmax or workers is out of range, alm has the wrong length, or holds a
        NaN or an infinity.
    TypeError
        If alm is not numeric or is a masked array.

    Examples
    --------
    f = cos(theta) = sqrt(4 pi / 3) Y_10 has the gradient (-sin theta, 0):

    >>> import numpy as np, sphgrid
    >>> B = 4
    >>> alm = np.zeros(B * (B + 1) // 2, complex)
    >>> alm[1] = np.sqrt(4 * np.pi / 3)
    >>> d_theta, d_phi = sphgrid.gradient(alm, B)
    >>> theta = (2 * np.arange(2 * B) + 1) * np.pi / (4 * B)
    >>> bool(np.allclose(d_theta, -np.sin(theta)[:, None]) and np.allclose(d_phi, 0))
    True
    """
    B = _integer(B, "B", 1, _MAX_BAND_LIMIT)
    workers = _worker_count(workers)  # C++ runs at most MAX_SPIN_WORKERS threads
    coefficients, lmax, mmax = _scalar_coefficients(alm, lmax, mmax, B - 1)
    lead = coefficients.shape[:-1]
    result = _output(out, lead + (2, 2 * B, 2 * B), _np.float64)
    for index in _np.ndindex(*lead):
        _sphgrid._gradient(coefficients[index], B, lmax, mmax, workers, result[index])
    return result


def _polar_angles(theta):
    """theta as float64 of its own shape (a scalar stays 0-d), within [0, pi]; a value above pi
    by less than the rounding of pi in theta's own type (np.float32(np.pi)) is taken as pi."""
    array = _numeric(theta, "theta")
    if array.dtype.kind == "c":
        raise TypeError("theta must be real, not complex")
    top = _np.pi
    if array.dtype.kind == "f":
        top = max(top, float(array.dtype.type(_np.pi)))
    t = _np.array(array, dtype=_np.float64, order="C")
    outside = _np.isfinite(t) & ~((t >= 0) & (t <= top))
    if outside.any():
        raise ValueError(f"theta must lie in [0, pi], not {t[outside].flat[0]!r}")
    _np.minimum(t, _np.pi, out=t, where=_np.isfinite(t))
    return t


def _angles(theta, phi):
    t = _polar_angles(theta)
    p = _np.array(_real(phi, "phi").reshape(_np.shape(phi)), dtype=_np.float64, order="C")
    if t.shape != p.shape:
        raise ValueError(f"theta and phi must have the same shape, not {t.shape} and {p.shape}")
    return t, p


def _at_points(coefficients, second, flat_t, flat_p, mode, spin, lmax, mmax, workers, result, lead, rows):
    """One call per batch entry (lead), each into its rows of result."""
    for index in _np.ndindex(*lead):
        view = result[index + (Ellipsis,)]  # an array view even for a scalar theta
        target = view.reshape(rows, -1) if rows > 1 else view.reshape(-1)
        _sphgrid._synthesise_at(coefficients[index], second[index], flat_t, flat_p, mode, spin, lmax, mmax,
                                workers, target)


@_with_shared
def synthesise_at(alm, theta, phi, spin=None, lmax=None, mmax=None, workers=1, out=None):
    """Values at any points (theta, phi) of a field given by its coefficients.

    As exact as the synthesis on the grid, and how a field moves to another pixelisation
    given ring by ring: each distinct theta runs its own recurrence over every l and m, so
    scattered points cost thousands of times a grid sample (docs/transforms.md, "Spin fields").
    Points of equal theta (or of theta and pi - theta) share their Legendre sums, and a ring of
    points evenly spaced in phi, in the order given (as HEALPix's are), sums over m through one
    FFT. Ctrl-C (KeyboardInterrupt) stops it between blocks of points.

    Parameters
    ----------
    alm : array_like
        No spin (None): shape (..., ncoeff) in the real layout (healpy's). spin s >= 0: shape
        (..., 2, ncoeff), E and B in that layout, for healpy's alm2map_spin's Q and U (spin 0
        gives Q = -f_E, U = -f_B, as on the grid). Leading axes are a batch.
    {POINT_ANGLES_PARAMETER}
    spin : int or None, optional
        None (the default): a scalar field. s >= 0 (at most 8192): the pair form of spin s.
    lmax, mmax : int, optional
        Largest degree and order; by default what the coefficients' count implies with
        mmax = lmax.
    {WORKERS_PARAMETER}
    {FLOAT_OUT_PARAMETER}

    Returns
    -------
    numpy.ndarray
        float64: the batch's shape + theta's shape for no spin, the batch's shape + (2,) +
        theta's shape (Q, U) otherwise; a scalar theta adds no axis.

    Raises
    ------
    ValueError
        If a theta lies outside [0, pi], the shapes disagree, lmax cannot be told from the
        count, or an input holds a NaN or an infinity.
    TypeError
        If an input is not numeric or is a masked array.

    Examples
    --------
    z = cos(theta) = sqrt(4 pi / 3) Y_10 anywhere:

    >>> import numpy as np, sphgrid
    >>> alm = np.zeros(3, complex)  # lmax = 1
    >>> alm[1] = np.sqrt(4 * np.pi / 3)
    >>> bool(np.allclose(sphgrid.synthesise_at(alm, [0.0, 1.0, np.pi], [0.0, 2.0, 5.0]), np.cos([0, 1, np.pi])))
    True
    """
    workers = _worker_count(workers)  # C++ runs at most MAX_SPIN_WORKERS threads
    t, p = _angles(theta, phi)
    flat_t, flat_p = t.reshape(-1), p.reshape(-1)
    if spin is None:
        coefficients, lmax, mmax = _scalar_coefficients(alm, lmax, mmax, None)
        lead = coefficients.shape[:-1]
        result = _output(out, lead + t.shape, _np.float64)
        _at_points(coefficients, coefficients, flat_t, flat_p, 0, 0, lmax, mmax, workers, result, lead, 1)
        return result
    spin = _integer(spin, "spin", 0, _MAX_BAND_LIMIT)
    coefficients = _complex(alm, "alm")
    if coefficients.ndim < 2 or coefficients.shape[-2] != 2:
        raise ValueError(f"alm must have shape (..., 2, ncoeff) (E and B) for spin {spin}, not {coefficients.shape}")
    lmax, mmax = _degrees(lmax, mmax, None, coefficients.shape[-1])
    if coefficients.shape[-1] != _real_count(lmax, mmax):
        raise ValueError(f"alm must have {_real_count(lmax, mmax)} coefficients per array, not {coefficients.shape[-1]}")
    lead = coefficients.shape[:-2]
    result = _output(out, lead + (2,) + t.shape, _np.float64)
    if spin == 0:
        # The pair form at spin 0, as on the grid: Q = -f_E, U = -f_B.
        for index in _np.ndindex(*lead):
            for k in range(2):
                _sphgrid._synthesise_at(coefficients[index + (k,)], coefficients[index + (k,)], flat_t, flat_p, 0, 0,
                                        lmax, mmax, workers, result[index + (k, Ellipsis)].reshape(-1))
        _np.negative(result, out=result)
        return result
    _at_points(coefficients[..., 0, :], coefficients[..., 1, :], flat_t, flat_p, 1, spin, lmax, mmax, workers,
               result, lead, 2)
    return result


@_with_shared
def gradient_at(alm, theta, phi, lmax=None, mmax=None, workers=1, out=None):
    """df/dtheta and (1 / sin theta) df/dphi of a real field at any points.

    gradient's values at points (theta, phi), by synthesise_at's spin-1 form, as healpy's
    alm2map_der1 gives them on its pixels.

    Parameters
    ----------
    alm : array_like
        The field's coefficients in the real layout (healpy's).
    {POINT_ANGLES_PARAMETER}
    lmax, mmax : int, optional
        Largest degree and order; by default what the count implies with mmax = lmax.
    {WORKERS_PARAMETER}
    {FLOAT_OUT_PARAMETER}

    Returns
    -------
    numpy.ndarray
        float64, shape (2,) + theta's shape: d/dtheta first.

    Raises
    ------
    ValueError
        As synthesise_at.
    TypeError
        As synthesise_at.

    Examples
    --------
    f = sin(theta) cos(phi) = -sqrt(2 pi / 3) (Y_11 - Y_1,-1):

    >>> import numpy as np, sphgrid
    >>> alm = np.zeros(3, complex)
    >>> alm[2] = -np.sqrt(2 * np.pi / 3)
    >>> d = sphgrid.gradient_at(alm, [0.5], [1.0])
    >>> bool(np.allclose(d[:, 0], [np.cos(0.5) * np.cos(1.0), -np.sin(1.0)]))
    True
    """
    workers = _worker_count(workers)  # C++ runs at most MAX_SPIN_WORKERS threads
    t, p = _angles(theta, phi)
    coefficients, lmax, mmax = _scalar_coefficients(alm, lmax, mmax, None)
    lead = coefficients.shape[:-1]
    result = _output(out, lead + (2,) + t.shape, _np.float64)
    _at_points(coefficients, coefficients, t.reshape(-1), p.reshape(-1), 2, 1, lmax, mmax, workers, result, lead, 2)
    return result
