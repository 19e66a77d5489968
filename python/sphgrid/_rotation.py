# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The sphgrid developers
"""Rotations: Wigner d-matrices, rotation of coefficients, the SO(3) transforms and correlation.

Conventions (docs/rotation.md): Euler angles (alpha, beta, gamma) are ZYZ, active, in the order
they act: R = Rz(gamma) Ry(beta) Rz(alpha) turns space by alpha about z, then beta about y, then
gamma about z, and rotating a function gives (R f)(w) = f(R^-1 w); this is healpy's
rotate_alm(alm, alpha, beta, gamma). d^l_mn(beta) = <l m| exp(-i beta J_y) |l n>
(d^1_10 = -sin(beta)/sqrt 2), D^l_mn(R) = exp(-i m gamma) d^l_mn(beta) exp(-i n alpha), and the
rotated coefficients are a'_lm = sum over n of D^l_mn(R) a_ln.
"""
import numbers as _numbers
import operator as _operator

import numpy as _np

from . import _sphgrid
from ._arrays import numeric as _numeric
from ._docstrings import with_shared as _with_shared
from ._workers import worker_count as _workers

__all__ = ["wigner_d", "rotate", "rotation_matrix", "so3_synthesise", "so3_analyse", "so3_index", "correlate"]


def _angle(value, name):
    """A real number as a float: strings, complex numbers and arrays are refused."""
    if isinstance(value, _numbers.Real) or (isinstance(value, _np.ndarray) and value.ndim == 0
                                            and value.dtype.kind in "biuf"):
        return float(value)
    raise TypeError(f"{name} must be a real number, not {type(value).__name__} {value!r}")


def _finite_angle(value, name):
    angle = _angle(value, name)
    if not _np.isfinite(angle):
        raise ValueError(f"{name} must be finite, not {angle}")
    return angle


def _degree_of(count, real):
    """lmax for a layout of count coefficients, or None when none has that length."""
    if real:
        L = int(round((_np.sqrt(8 * count + 1) - 3) / 2))
        return L if L >= 0 and (L + 1) * (L + 2) // 2 == count else None
    L = int(round(_np.sqrt(count))) - 1
    return L if L >= 0 and (L + 1) ** 2 == count else None


@_with_shared
def wigner_d(l, beta, row=None, workers=1):
    """The Wigner d-matrix d^l(beta), or one of its rows.

    d[m + l, n + l] = d^l_mn(beta) = <l m| exp(-i beta J_y) |l n>, for -l <= m, n <= l, from
    d(pi/2) (Delta) matrices computed by a recurrence that is exact to rounding at every
    degree and angle: no factorials, no loss near beta = 0 or pi.

    Parameters
    ----------
    l : int
        Degree, 0 <= l <= 4095.
    beta : float
        The angle, in radians, a real number of any size (reduced modulo 2 pi exactly); at
        beta = 0 the result is the identity exactly.
    row : int, optional
        Only row m = row (-l <= row <= l): O(l^2) work instead of O(l^3).
    {WORKERS_PARAMETER}
        The whole matrix is computed in steps without the GIL; Ctrl-C stops it between steps.

    Returns
    -------
    numpy.ndarray
        float64, shape (2l+1, 2l+1), or (2l+1,) for one row.

    Raises
    ------
    ValueError
        l, row or workers out of range; a NaN or an infinity.
    TypeError
        A beta that is not a real number (a string, a complex number).

    Examples
    --------
    >>> import numpy as np, sphgrid
    >>> d = sphgrid.wigner_d(1, 0.3)
    >>> bool(np.isclose(d[2, 1], -np.sin(0.3) / np.sqrt(2)))
    True
    """
    return _sphgrid.wigner_d(l, _angle(beta, "beta"), row, _workers(workers))


@_with_shared
def rotate(alm, alpha, beta, gamma, real=False, lmax=None, workers=1, inplace=False):
    """Rotates spherical-harmonic coefficients by the Euler angles (alpha, beta, gamma).

    a'_lm = sum over n of D^l_mn(R) a_ln with R = Rz(gamma) Ry(beta) Rz(alpha): the function's
    values move as the points do, (R f)(w) = f(R^-1 w). With real=True (healpy's layout) this
    is healpy.rotate_alm(alm, alpha, beta, gamma); the complex layout gives the same rotation.

    Parameters
    ----------
    alm : array_like, shape (n,) or (batch, n)
        Coefficients of degrees 0..lmax in the complex layout (n = (lmax+1)**2) or, with
        real=True, the real layout (n = (lmax+1)(lmax+2)/2, mmax = lmax). A 2-D array is a
        batch of arrays, all rotated alike.
    alpha, beta, gamma : float
        The angles in radians: alpha about z first, then beta about y, then gamma about z. Any
        size: each is reduced modulo 2 pi exactly. With beta = 0 the rotation is a pure phase, and
        (0, 0, 0) returns the input's values exactly.
    real : bool, optional
        The real layout; the imaginary parts of the m = 0 coefficients are taken as zero.
    lmax : int, optional
        Checked against the length when given.
    {WORKERS_PARAMETER}
    inplace : bool, optional
        Rotate alm itself, which must then be a C-contiguous, writeable complex128 array.

    Returns
    -------
    numpy.ndarray
        complex128, alm's shape: a new array, or alm itself with inplace=True.

    Raises
    ------
    ValueError
        A length that is no layout's, an lmax above 4095 or other than the length's, a NaN or
        an infinity in alm or the angles, an alm that inplace cannot write.
    TypeError
        alm not numeric, or masked; an angle that is not a real number.

    Examples
    --------
    A rotation and its inverse:

    >>> import numpy as np, sphgrid
    >>> alm = np.arange(9) + 1j
    >>> back = sphgrid.rotate(sphgrid.rotate(alm, 0.1, 0.2, 0.3), -0.3, -0.2, -0.1)
    >>> bool(np.abs(back - alm).max() < 1e-13)
    True
    """
    array = _numeric(alm, "alm")
    if array.ndim not in (1, 2):
        raise ValueError(f"alm must have 1 or 2 dimensions (a batch), not shape {array.shape}")
    real = _operator.truth(real)
    count = array.shape[-1]
    degree = _degree_of(count, real)
    if degree is None:
        layout = "(lmax+1)(lmax+2)/2 (real=True)" if real else "(lmax+1)**2"
        raise ValueError(f"alm's length {count} is not {layout} for any lmax")
    if lmax is not None and _operator.index(lmax) != degree:
        raise ValueError(f"alm's length {count} is for lmax = {degree}, not {_operator.index(lmax)}")
    if degree > _sphgrid.MAX_WIGNER_DEGREE:
        raise ValueError(f"lmax must be at most {_sphgrid.MAX_WIGNER_DEGREE}, not {degree}")
    workers = _workers(workers)
    angles = (_angle(alpha, "alpha"), _angle(beta, "beta"), _angle(gamma, "gamma"))
    if inplace:
        if not (isinstance(alm, _np.ndarray) and alm.dtype == _np.complex128 and alm.flags.c_contiguous
                and alm.flags.writeable):
            raise ValueError("inplace=True needs alm to be a C-contiguous, writeable complex128 numpy array")
        out = alm
        source = alm.reshape(-1, count)
        target = source
    else:
        source = _np.ascontiguousarray(array, dtype=_np.complex128).reshape(-1, count)
        out = _np.empty(array.shape, dtype=_np.complex128)
        target = out.reshape(-1, count)
    _sphgrid.rotate_alm(source, target, *angles, degree, real, workers)
    return out


def rotation_matrix(alpha, beta, gamma):
    """The 3x3 matrix of the rotation the Euler angles (alpha, beta, gamma) stand for here.

    R = Rz(gamma) Ry(beta) Rz(alpha): alpha about z first, then beta about y, then gamma about z,
    active and right-handed, so that R @ v turns a point v (coordinates of atoms, say) the way
    rotate(alm, alpha, beta, gamma) turns a function: (R f)(w) = f(R^-1 w).

    Parameters
    ----------
    alpha, beta, gamma : float
        The angles in radians.

    Returns
    -------
    numpy.ndarray
        float64, shape (3, 3).

    Raises
    ------
    ValueError
        A NaN or an infinity among the angles.
    TypeError
        An angle that is not a real number.

    Examples
    --------
    The z axis goes to polar angle beta and azimuth gamma:

    >>> import numpy as np, sphgrid
    >>> R = sphgrid.rotation_matrix(0.5, np.pi / 2, np.pi / 2)
    >>> np.round(R @ [0, 0, 1], 12) + 0.0
    array([0., 1., 0.])
    """
    def about_z(t):
        return _np.array([[_np.cos(t), -_np.sin(t), 0.0], [_np.sin(t), _np.cos(t), 0.0], [0.0, 0.0, 1.0]])

    a, b, c = (_finite_angle(alpha, "alpha"), _finite_angle(beta, "beta"), _finite_angle(gamma, "gamma"))
    about_y = _np.array([[_np.cos(b), 0.0, _np.sin(b)], [0.0, 1.0, 0.0], [-_np.sin(b), 0.0, _np.cos(b)]])
    return about_z(c) @ about_y @ about_z(a)


def so3_index(l, m, n):
    """The position of f^l_mn in the SO(3) coefficients.

    Parameters
    ----------
    l, m, n : int
        Degree and orders, |m|, |n| <= l.

    Returns
    -------
    int
        l(4l^2 - 1)/3 + (m + l)(2l + 1) + n + l.

    Raises
    ------
    ValueError
        l < 0, or |m| or |n| above l.

    Examples
    --------
    >>> import sphgrid
    >>> sphgrid.so3_index(0, 0, 0), sphgrid.so3_index(1, -1, -1), sphgrid.so3_index(2, 2, 2)
    (0, 1, 34)
    """
    l, m, n = _operator.index(l), _operator.index(m), _operator.index(n)
    if l < 0 or abs(m) > l or abs(n) > l:
        raise ValueError(f"so3_index needs l >= 0 and |m|, |n| <= l, not (l, m, n) = ({l}, {m}, {n})")
    return l * (4 * l * l - 1) // 3 + (m + l) * (2 * l + 1) + n + l


@_with_shared
def so3_synthesise(coefficients, B, workers=1):
    """Samples on the Euler-angle grid of f(R) = sum over l < B, m, n of f^l_mn D^l_mn(R).

    The grid has 2B values of each angle: alpha_j = 2 pi j / (2B), beta_i = (2i+1) pi / (4B) (the
    sphere grid's polar angles), gamma_k = 2 pi k / (2B); samples[j, i, k] is f at
    R(alpha_j, beta_i, gamma_k). O(B^4) work, FFTs over the angles; memory B^3/3 doubles
    besides the output. Runs in steps without the GIL; Ctrl-C stops it between steps.

    Parameters
    ----------
    coefficients : array_like, shape (B(4B^2 - 1)/3,)
        f^l_mn at so3_index(l, m, n).
    B : int
        Band limit, 1 <= B <= 512.
    {WORKERS_PARAMETER}

    Returns
    -------
    numpy.ndarray
        complex128, shape (2B, 2B, 2B), indexed [alpha j, beta i, gamma k].

    Raises
    ------
    ValueError
        A B out of range, a wrong shape, a NaN or an infinity.

    Examples
    --------
    >>> import numpy as np, sphgrid
    >>> B = 4
    >>> c = np.zeros(B * (4 * B * B - 1) // 3, complex); c[0] = 1
    >>> bool(np.allclose(sphgrid.so3_synthesise(c, B), 1))
    True
    """
    B = _operator.index(B)
    if not 1 <= B <= _sphgrid.MAX_SO3_B:
        raise ValueError(f"B must be an integer from 1 to {_sphgrid.MAX_SO3_B}, not {B}")
    array = _numeric(coefficients, "coefficients")
    expected = B * (4 * B * B - 1) // 3
    if array.shape != (expected,):
        raise ValueError(f"coefficients must have shape ({expected},) for B = {B}, not {array.shape}")
    return _sphgrid.so3_synthesise(_np.ascontiguousarray(array, dtype=_np.complex128), B, _workers(workers))


@_with_shared
def so3_analyse(samples, workers=1):
    """The coefficients f^l_mn (l < B) of samples on the Euler-angle grid; inverts so3_synthesise.

    The grid's quadrature (the sphere grid's weights in beta): exact, to rounding, for every
    function of band limit B. Memory: as much again as the samples, and B^3/3 doubles. Runs in
    steps without the GIL; Ctrl-C stops it between steps.

    Parameters
    ----------
    samples : array_like, shape (2B, 2B, 2B)
        Indexed [alpha j, beta i, gamma k] as so3_synthesise gives them; 1 <= B <= 512.
    {WORKERS_PARAMETER}

    Returns
    -------
    numpy.ndarray
        complex128, shape (B(4B^2 - 1)/3,), f^l_mn at so3_index(l, m, n).

    Raises
    ------
    ValueError
        A wrong shape, a NaN or an infinity.

    Examples
    --------
    >>> import numpy as np, sphgrid
    >>> c = np.arange(10) + 1j
    >>> bool(np.abs(sphgrid.so3_analyse(sphgrid.so3_synthesise(c, 2)) - c).max() < 1e-13)
    True
    """
    array = _numeric(samples, "samples")
    if array.ndim != 3 or len(set(array.shape)) != 1 or array.shape[0] % 2 or not array.shape[0]:
        raise ValueError(f"samples must have shape (2B, 2B, 2B), not {array.shape}")
    B = array.shape[0] // 2
    if B > _sphgrid.MAX_SO3_B:
        raise ValueError(f"B must be at most {_sphgrid.MAX_SO3_B}, not {B}")
    return _sphgrid.so3_analyse(_np.ascontiguousarray(array, dtype=_np.complex128), _workers(workers))


def _complex_layout(alm, B):
    """The complex layout (B*B) from the real layout (B(B+1)/2) of a real function."""
    out = _np.zeros(B * B, dtype=_np.complex128)
    start = 0
    for m in range(B):
        part = alm[start:start + B - m]
        l = _np.arange(m, B)
        out[l * l + l + m] = part
        if m:
            out[l * l + l - m] = (-1) ** m * _np.conj(part)
        else:
            out[l * l + l] = part.real
        start += B - m
    return out


def _coefficients(values, name, real):
    array = _numeric(values, name)
    if array.ndim == 2:
        if array.shape[0] != array.shape[1] or array.shape[0] % 2 or not array.shape[0]:
            raise ValueError(f"{name} must be a map of shape (2B, 2B) or coefficients, not shape {array.shape}")
        B = array.shape[0] // 2
        if real and array.dtype.kind == "c":
            raise ValueError(f"{name} is a complex map but real=True was given")
        if array.dtype.kind == "c" or real is False:
            return _sphgrid.analyse(array.astype(_np.complex128, copy=False), real=False), B, False
        return _complex_layout(_sphgrid.analyse(array, real=True), B), B, True
    if array.ndim != 1:
        raise ValueError(f"{name} must be a map of shape (2B, 2B) or coefficients, not shape {array.shape}")
    degree = _degree_of(array.shape[0], real)
    if degree is None:
        raise ValueError(f"{name}'s length {array.shape[0]} is no coefficient layout's")
    alm = _np.ascontiguousarray(array, dtype=_np.complex128)
    if real:
        return _complex_layout(alm, degree + 1), degree + 1, True
    return alm, degree + 1, False


def _scaled(alm):
    """alm scaled by a power of two, and its exponent, when its size is far from 1 (above 2^400
    or below 2^-400), so that products of two such arrays neither overflow nor underflow; the
    scaling is exact, and other arrays are left as they are (exponent 0)."""
    largest = float(_np.abs(alm).max()) if alm.size else 0.0
    exponent = int(_np.frexp(largest)[1]) if largest > 0 else 0
    if abs(exponent) <= 400:
        return alm, 0
    return _np.ldexp(alm.real, -exponent) + 1j * _np.ldexp(alm.imag, -exponent), exponent


def correlate(f, g, real=None, workers=1):
    """The rotation that best aligns g with f, and their correlation over all rotations.

    C(R) = integral over the sphere of f(w) conj(g(R^-1 w)) dw, sampled on the Euler-angle grid of
    band limit B, and the rotation where Re C is largest: the best sample, refined by Newton
    steps on the band-limited C in the rotation group (beta = 0 and pi are no special case), so
    that rotate(g's coefficients, alpha, beta, gamma) is the best match to f's.

    Parameters
    ----------
    f, g : array_like
        Two maps on the grid, shape (2B, 2B) (real or complex), or two coefficient arrays of
        degrees below B: the complex layout (B*B), or the real layout with real=True.
    real : bool, optional
        For coefficient arrays: True for the real layout (default: the complex one). For maps:
        True says the maps are real functions (a complex map is then refused), False takes
        real-valued maps as complex ones (complex samples); by default a map's dtype says.
    workers : int, optional
        Threads for the SO(3) synthesis, counted as for so3_synthesise.

    Returns
    -------
    (alpha, beta, gamma) : tuple of float
        beta in [0, pi], alpha and gamma in [0, 2 pi).
    samples : numpy.ndarray
        C on the grid, shape (2B, 2B, 2B) indexed [alpha j, beta i, gamma k]: float64 for two
        real functions, complex128 otherwise.

    Raises
    ------
    ValueError
        Shapes that are no map's or layout's, different band limits, a NaN or an infinity, a
        complex map with real=True.
    OverflowError
        A correlation beyond the double range (about 1.8e308): the rotation is there, but the
        samples cannot be held; scale f or g down.
    TypeError
        Non-numeric or masked arrays.

    Examples
    --------
    >>> import numpy as np, sphgrid
    >>> alm = np.zeros(36, complex); alm[[1, 2, 9]] = [1, 0.5, 0.25j]   # real layout, B = 8
    >>> f = sphgrid.rotate(alm, 0.5, 1.0, 2.0, real=True)
    >>> (alpha, beta, gamma), C = sphgrid.correlate(f, alm, real=True)
    >>> C.shape, round(beta, 6)
    ((16, 16, 16), 1.0)
    """
    real = None if real is None else _operator.truth(real)
    f_alm, B, f_real = _coefficients(f, "f", real)
    g_alm, B_g, g_real = _coefficients(g, "g", real)
    if B != B_g:
        raise ValueError(f"f and g have different band limits ({B} and {B_g})")
    if B > _sphgrid.MAX_SO3_B:
        raise ValueError(f"B must be at most {_sphgrid.MAX_SO3_B}, not {B}")
    (f_alm, f_exponent), (g_alm, g_exponent) = _scaled(f_alm), _scaled(g_alm)
    samples, angles, _value, _grid_value = _sphgrid.correlation(f_alm, g_alm, B, _workers(workers))
    if f_exponent + g_exponent:
        with _np.errstate(over="ignore"):
            for part in (samples.real, samples.imag):
                _np.ldexp(part, f_exponent + g_exponent, out=part)
        if not _np.isfinite(samples).all():
            raise OverflowError(f"the correlation of f and g (up to about 2^{f_exponent + g_exponent}) is beyond "
                                "the double range; scale f or g down")
    if f_real and g_real:
        samples = _np.ascontiguousarray(samples.real)
    return angles, samples
