# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The sphgrid developers
"""The regular latitude-longitude sampling grid of the unit sphere, as numpy arrays.

For a band limit B (0 <= B <= MAX_B = 23170) the grid has N = 2B rows of polar angles
theta(i) = (2i + 1) pi / (4B) and N columns of azimuths phi(j) = j 2pi / N. The quadrature
weights give the integral over the sphere of a function sampled on the grid (``integrate`` says
for which functions it is exact).

Functions
---------
polar_angles(B)          theta(i), shape (N,)
azimuths(B)              phi(j), shape (N,)
points(B)                (x, y, z) of every cell, shape (N, N, 3)
quadrature_weights(B)    Fejer's first rule on the rows, shape (N,)
integrate(values)        the integral over the sphere of samples on the grid
write_grid_file(B, target, progress=None)
                         the sphgrid tool's exact file, replacing a path whole or not at all
                         (through gzip for a .gz path), or into a binary file object
read_grid_file(source, progress=None)
                         (points, angles) from a checked grid file: a path, a .gz path or a
                         binary file object
verify_grid_file(source) whether a file is byte for byte the tool's for its N, and where it
                         first differs
analyse(values, real=False, *, lmax=None, mmax=None, workers=1, out=None)
                         spherical-harmonic coefficients of samples on the grid
synthesise(alm, B, real=False, *, lmax=None, mmax=None, workers=1, out=None)
                         samples on the grid of spherical-harmonic coefficients
exact_nodes(B)           (theta, phi): the exact angles the transforms sample at
wigner_d, rotate, rotation_matrix, so3_synthesise, so3_analyse, so3_index, correlate
                         rotations (docs/rotation.md)

B is anything operator.index takes (int, numpy integers, 0-d integer arrays). Errors:
ValueError for a B out of range, GridFileError (a ValueError) for a malformed file, OSError
with errno, strerror and filename for a file that cannot be written or read. Long calls
release the GIL and can be interrupted with Ctrl-C.

Examples
--------
>>> import numpy as np, sphgrid
>>> B = 8
>>> z = sphgrid.points(B)[..., 2]
>>> round(float(sphgrid.integrate(z ** 2)), 12) == round(4 * np.pi / 3, 12)
True
"""
import gzip as _gzip
import io as _io
import operator as _operator
import os as _os
import stat as _stat
import zlib as _zlib

import sys as _sys

# numpy before the core, so that an interrupted import stays the interrupt;
# a missing numpy is said with the interpreter that lacks it.
try:
    import numpy as _np
except ImportError as _missing:
    raise ImportError(f"sphgrid needs numpy, which {_sys.executable} cannot import: {_missing}") from None

from . import _sphgrid
from ._arrays import numeric as _numeric, refuse_masked as _refuse_masked
from ._docstrings import (TRANSFORM_B_PARAMETER as _TRANSFORM_B_PARAMETER, WORKERS_PARAMETER as _WORKERS_PARAMETER,
                          with_sections as _with_docstring_sections)
from ._workers import worker_count as _worker_count
from ._sphgrid import MAX_B, __version__
from ._spin import analyse_spin as _analyse_spin, gradient, gradient_at, synthesise_at, synthesise_spin as _synthesise_spin

__all__ = ["MAX_B", "GridFileError", "GridFileVerification", "azimuths", "integrate", "points", "polar_angles",
           "quadrature_weights", "read_grid_file", "verify_grid_file", "write_grid_file", "analyse", "synthesise",
           "exact_nodes", "wigner_d", "rotate", "rotation_matrix", "so3_synthesise", "so3_analyse", "so3_index",
           "correlate"]
__all__ += ["gradient", "gradient_at", "synthesise_at"]

_B_PARAMETER = """B : int
    Band limit, 0 <= B <= MAX_B; the grid has N = 2B rows and N columns."""

_B_RAISES = """Raises
------
TypeError
    If B is not an integer (operator.index refuses it).
ValueError
    If B is not from 0 to MAX_B."""


_CONVENTIONS = """Y_lm(theta, phi) = Pbar_lm(cos theta) exp(i m phi) is orthonormal on the sphere, with the
Condon-Shortley phase (scipy's sph_harm(m, l, phi, theta)); Y_l,-m = (-1)^m conj(Y_lm).
Coefficients have degrees l <= lmax and orders |m| <= mmax (lmax = B - 1 and mmax = lmax
unless given). Complex layout: a_lm at index l*l + l + m, length (lmax+1)**2 (orders above
mmax zero). Real layout (real=True, healpy's Alm.getidx(lmax, l, m), so healpy.alm2cl and
almxfl take it): m >= 0 only, at index m*(2*lmax+1-m)//2 + l, length
(mmax+1)*(2*lmax+2-mmax)//2; the function is a_l0 Y_l0 + 2 Re sum over m > 0 of a_lm Y_lm.
Leading axes are a batch of maps sharing one Legendre recurrence: (k, N, N) <-> (k, ncoeff)."""

_SPIN_PARAMETERS = """spin : int or None, optional
    None (the default): the scalar transforms. Spin weight 0 <= s <= 8192 (docs/transforms.md,
    "Spin fields"): the spin transforms, with lmax at most B - 1. With real=True the pair form
    (spin 0 gives Q = -f_E, U = -f_B, as the C++ calls do),
    healpy's map2alm_spin / alm2map_spin: two maps Q, U of shape (..., 2, N, N) and two
    coefficient arrays E, B of shape (..., 2, ncoeff), E first."""

_SECTIONS = {"{B_PARAMETER}": _B_PARAMETER, "{B_RAISES}": _B_RAISES, "{CONVENTIONS}": _CONVENTIONS,
             "{SPIN_PARAMETERS}": _SPIN_PARAMETERS, "{WORKERS_PARAMETER}": _WORKERS_PARAMETER,
             "{TRANSFORM_B_PARAMETER}": _TRANSFORM_B_PARAMETER}


def _with_sections(function):
    """Puts the texts above in function's docstring (help() shows them aligned)."""
    return _with_docstring_sections(function, _SECTIONS)


class GridFileError(ValueError):
    """A file that is not a well-formed grid file.

    The message names the file, the line at fault, what was expected there and the text
    found (escaped, cut to at most 40 bytes, never inside a UTF-8 character). ``filename`` is
    the path (None for a file object without a name), ``lineno`` the line from 1, ``found``
    that line's first bytes (up to 64) as the reader read them, without its line feed (also
    when the file ends inside the line, before its line feed; None only when the file ended
    before the line began).
    """

    def __init__(self, message, filename=None, lineno=None, found=None):
        super().__init__(message)
        self.filename = filename
        self.lineno = lineno
        self.found = found


@_with_sections
def polar_angles(B):
    """Polar angles of the grid's rows.

    Parameters
    ----------
    {B_PARAMETER}

    Returns
    -------
    numpy.ndarray
        float64, shape (N,): theta(i) = (2i + 1) * 3.14159265358979 / (4B), the very doubles the
        grid file prints (rounded to six decimals there).

    {B_RAISES}

    Examples
    --------
    >>> import sphgrid
    >>> sphgrid.polar_angles(2)
    array([0.39269908, 1.17809725, 1.96349541, 2.74889357])
    """
    return _sphgrid.polar_angles(B)


@_with_sections
def azimuths(B):
    """Azimuths of the grid's columns.

    Parameters
    ----------
    {B_PARAMETER}

    Returns
    -------
    numpy.ndarray
        float64, shape (N,): phi(j) = j * 2pi / N for j < N = 2B, as the grid file computes them.

    {B_RAISES}

    Examples
    --------
    >>> import sphgrid
    >>> sphgrid.azimuths(2)
    array([0.        , 1.57079633, 3.14159265, 4.71238898])
    """
    return _sphgrid.azimuths(B)


@_with_sections
def points(B):
    """The grid's points on the unit sphere.

    Parameters
    ----------
    {B_PARAMETER}

    Returns
    -------
    numpy.ndarray
        float64, shape (N, N, 3) with N = 2B: points[i, j] = (cos phi sin theta, sin phi sin theta,
        cos theta) of row i and column j, the full doubles that the file rounds to six decimals.

    {B_RAISES}

    Examples
    --------
    >>> import sphgrid
    >>> sphgrid.points(16).shape
    (32, 32, 3)
    """
    return _sphgrid.points(B)


@_with_sections
def quadrature_weights(B):
    """Quadrature weights of the rows (Fejer's first rule).

    Sum over i of w[i] g(theta(i)) equals the integral of g(theta) sin(theta) over [0, pi] for
    every polynomial g in cos(theta) of degree below 2B; ``integrate`` sums w[i] (pi / B) f[i, j]
    over all cells to integrate f over the sphere. The nodes are the exact angles
    (2i + 1) pi / (4B); w(i) = (2/B) sin theta(i) sum over k < B of sin((2k + 1) theta(i)) / (2k + 1),
    computed in O(B log B) and within about one ulp.

    Parameters
    ----------
    {B_PARAMETER}

    Returns
    -------
    numpy.ndarray
        float64, shape (N,) with N = 2B, symmetric about the equator, summing to 2.

    {B_RAISES}
    MemoryError
        If the work arrays cannot be had.

    Examples
    --------
    Integrate z**2 over the sphere (4 pi / 3):

    >>> import numpy as np, sphgrid
    >>> B = 16
    >>> w = sphgrid.quadrature_weights(B)
    >>> z = sphgrid.points(B)[..., 2]
    >>> float(np.sum(w[:, None] * (np.pi / B) * z**2))  # doctest: +ELLIPSIS
    4.18879020478...
    """
    return _sphgrid.quadrature_weights(B)


def integrate(values):
    """The integral over the unit sphere of a function sampled on the grid.

    The sum over cells of w[i] (pi / B) values[..., i, j] with the quadrature weights w: exact
    (to rounding) for every f of degree below 2B, hence for every product of two functions of
    degree below B.

    Parameters
    ----------
    values : array_like
        Samples at the grid's cells, real or complex, whose last two axes are (N, N) with
        N = 2B even; B is read from the shape. Leading axes are kept.

    Returns
    -------
    numpy.ndarray or numpy scalar
        One integral per leading index: shape values.shape[:-2], float64 (complex128 for
        complex samples) whatever the samples' type; a numpy scalar for 2-D samples. The
        sums are taken in float64, so integers, float16 and float32 neither wrap nor overflow.

    Raises
    ------
    ValueError
        If the last two axes are not (N, N) with N even, from 0 to 2 MAX_B.
    TypeError
        If values is not numeric, or is a masked array (fill it first: ``values.filled(0)``).

    Examples
    --------
    The sphere's area, then z**2 and z**4 at once (4 pi / 3 and 4 pi / 5):

    >>> import numpy as np, sphgrid
    >>> z = sphgrid.points(8)[..., 2]
    >>> round(float(sphgrid.integrate(np.ones_like(z))) / np.pi, 12)
    4.0
    >>> np.allclose(sphgrid.integrate(np.stack([z**2, z**4])), [4 * np.pi / 3, 4 * np.pi / 5], rtol=1e-14)
    True
    """
    values = _numeric(values, "values")
    if (values.ndim < 2 or values.shape[-1] != values.shape[-2] or values.shape[-1] % 2 != 0
            or values.shape[-1] > 2 * MAX_B):
        raise ValueError(f"values must end in two axes (N, N) with N = 2B even, from 0 to {2 * MAX_B}, "
                         f"not shape {values.shape}")
    B = values.shape[-1] // 2
    # Summed in float64 (complex128), which numpy's reduction converts to a buffer at a
    # time: an integer, float16 or float32 sum in its own type would wrap or overflow.
    wide = _np.complex128 if values.dtype.kind == "c" else _np.float64
    if B == 0:
        return values.sum(axis=(-2, -1), dtype=wide)
    cell = _sphgrid.quadrature_weights(B) * (_np.pi / B)
    rows = values.sum(axis=-1, dtype=wide)
    if wide is _np.float64:
        return rows @ cell
    # The real and imaginary parts each weighted by the real cells: a complex product with
    # cell + 0j would make inf * 0 = nan of one part's overflow.
    integral = _np.empty(values.shape[:-2], _np.complex128)
    integral.real = rows.real @ cell
    integral.imag = rows.imag @ cell
    return integral[()]


def _is_path(target):
    return isinstance(target, (str, bytes, _os.PathLike))


@_with_sections
def write_grid_file(B, target, progress=None):
    """Write the grid file for B, byte for byte as the sphgrid tool does.

    To a path, the file replaces it whole or not at all, as the tool's output does: Ctrl-C
    (KeyboardInterrupt) stops between slices of blocks (about 20 ms of work without the GIL),
    keeps the old file and leaves nothing beside it.
    A path ending in ".gz" is written through gzip (zlib's level 6, no name or time in the
    header), replaced whole or not at all in the same way.
    To a binary file object (anything with ``write``: ``open(path, "wb")``, ``io.BytesIO``,
    ``gzip.open(path, "wb")``) it is a plain stream write from its current position: an error
    or Ctrl-C leaves what was written so far, and the object is neither flushed nor closed.
    ``write`` is given bytes objects of about 1 MiB, which it may keep; it may take part of one
    (returning the count it took) and is then given the rest. Its first exception stops the
    write and is raised as it is. No angle table is made, so the writer needs a few MiB for any
    B. Long writes release the GIL and go a block at a time; Ctrl-C is heard also while a write
    waits on a full pipe.

    Parameters
    ----------
    {B_PARAMETER}
    target : str, bytes, os.PathLike or binary file object
        Where to write.
    progress : callable, optional
        Called as progress(done, total) with byte counts between slices of blocks (about
        every 20 ms); total is the file's exact size (before compression, for a .gz path).

    {B_RAISES}
        A path with a NUL byte is a ValueError too, as for open().
    OSError
        If the file cannot be written; errno, strerror and filename are set. A file object's
        write() returning a count out of range is an OSError as well, and a raw stream's
        returning None (non-blocking and full) a BlockingIOError whose characters_written
        counts the bytes it took.
    TypeError
        If target is a text file object, or a file object's write() returns something else
        than an int.

    Examples
    --------
    >>> import pathlib, tempfile, sphgrid
    >>> folder = tempfile.TemporaryDirectory()
    >>> path = pathlib.Path(folder.name, "grid4.txt")
    >>> sphgrid.write_grid_file(4, path)
    >>> path.read_text().splitlines()[:2]
    ['1', '8']
    >>> folder.cleanup()
    """
    if _is_path(target):
        _sphgrid.write_grid_file(B, target, progress, _compressor_for(_os.fspath(target)))
    elif hasattr(target, "write"):
        if isinstance(target, _io.TextIOBase):
            raise TypeError("write_grid_file() needs a binary file object (open(path, 'wb')), not a text one")
        # Only a raw stream's None means "nothing taken, it would block" (io's contract);
        # other sinks' write() may return None for "all taken", as shutil.copyfileobj assumes.
        _sphgrid.write_grid_file_to(B, target, progress, not isinstance(target, _io.RawIOBase))
    else:
        raise TypeError(f"write_grid_file() needs a path or a binary file object, not {type(target).__name__}")


def _is_gz(path):
    return path.endswith(b".gz" if isinstance(path, bytes) else ".gz")


def _compressor_for(path):
    """gzip's format (zlib's default level, no name or time in the header) for a .gz path."""
    return _zlib.compressobj(6, _zlib.DEFLATED, 31) if _is_gz(path) else None


def read_grid_file(source, progress=None):
    """Read and check a grid file.

    Parameters
    ----------
    source : str, bytes, os.PathLike or binary file object
        A grid file, a pipe that gives one, a path ending in ".gz" (read through gzip), or a
        binary file object (anything with ``readinto`` or ``read``: ``open(path, "rb")``,
        ``io.BytesIO``, ``gzip.open(path)``, a socket's ``makefile("rb")``), read from its
        current position to its end in the calling thread. It must block until it has bytes.
    progress : callable, optional
        Called as progress(done, total) in bytes between slices of blocks; total is 0 when
        the size is not known (a pipe, a file object other than ``open(path, "rb")`` and ``io.BytesIO``).

    Returns
    -------
    points : numpy.ndarray
        float64, shape (N, N, 3): the file's six-decimal x, y, z of each cell.
    angles : numpy.ndarray
        float64, shape (N, N): the file's polar angle of each cell.

    Raises
    ------
    GridFileError
        A ValueError: the file is malformed. The message names the line at fault, what was
        expected and what was found; a header that claims more than the file holds costs no
        memory beyond what it brings. A path with a NUL byte is a ValueError, as for open().
        A .gz path that is not whole gzip is a GridFileError too.
    OSError
        If the file cannot be read; errno, strerror and filename are set. A file object's
        readinto() returning a count out of range is an OSError as well, and readinto() or
        read() returning None (a non-blocking object with no data yet) a BlockingIOError.
    TypeError
        If source is a text file object, or a file object's readinto() returns something
        else than an int or its read() something else than bytes.

    Examples
    --------
    >>> import io, sphgrid
    >>> file = io.BytesIO()
    >>> sphgrid.write_grid_file(4, file)
    >>> points, angles = sphgrid.read_grid_file(io.BytesIO(file.getvalue()))
    >>> points.shape, angles.shape
    ((8, 8, 3), (8, 8))
    """
    if _is_path(source):
        path = _os.fspath(source)
        if _is_gz(path):
            return _read_gz(path, progress)
        try:
            return _sphgrid.read_grid_file(path, progress)
        except _sphgrid.FormatFault as fault:
            raise _grid_file_error(fault, path) from None
    if hasattr(source, "readinto") or hasattr(source, "read"):
        if isinstance(source, _io.TextIOBase):
            raise TypeError("read_grid_file() needs a binary file object (open(path, 'rb')), not a text one")
        name = getattr(source, "name", None)
        name = name if _is_path(name) else None
        return _read_file_object(source, name, progress)
    raise TypeError(f"read_grid_file() needs a path or a binary file object, not {type(source).__name__}")


def _read_gz(path, progress):
    try:
        with _gzip.open(path, "rb") as file:
            return _read_file_object(file, path, progress)
    except (_gzip.BadGzipFile, EOFError, _zlib.error) as fault:
        # What is there is not gzip's format, or is cut short: a malformed file.
        filename = _os.fsdecode(path)
        raise GridFileError(f"{filename}: not a whole gzip file ({fault})", filename) from None


def _read_file_object(file, name, progress):
    try:
        return _sphgrid.read_grid_file_from(file, name, _size_left(file, _tell(file)), progress)
    except _sphgrid.FormatFault as fault:
        raise _grid_file_error(fault, name) from None


def _size_left(file, start):
    """Bytes from start to the end of a file object of open() (a regular file whose size its
    blocks back) or of an io.BytesIO; 0 for any other, whose size is not known."""
    if start is None:
        return 0
    try:
        if isinstance(file, _io.BytesIO):
            # Not getbuffer(), which would copy bytes the BytesIO shares.
            end = file.seek(0, _io.SEEK_END)
            file.seek(start)
            return max(0, end - start)
        if isinstance(file, (_io.BufferedReader, _io.BufferedRandom, _io.FileIO)):
            status = _os.fstat(file.fileno())
            if _stat.S_ISREG(status.st_mode) and 2 * 512 * status.st_blocks >= status.st_size:
                return max(0, status.st_size - start)
    except (OSError, ValueError):
        pass
    return 0


def _tell(file):
    try:
        return file.tell() if file.seekable() else None
    except (AttributeError, OSError, ValueError):
        return None


_FOUND_LIMIT = 40


def _cut_at_character(text, limit):
    """text's first limit bytes, less the start of a UTF-8 character the cut would split."""
    if len(text) <= limit:
        return text
    for back in range(1, 4):
        lead = text[limit - back]
        if lead < 0x80:
            break
        if lead >= 0xC0:
            length = 2 if lead < 0xE0 else 3 if lead < 0xF0 else 4
            return text[:limit - back] if back < length else text[:limit]
    return text[:limit]


def _grid_file_error(fault, name):
    """GridFileError from the reader's account, which keeps the first bytes of the line at
    fault as it read them: the file is never opened again (a FIFO would wait for its next
    writer and show that writer's bytes)."""
    lineno, message, expected, found = fault.args
    if not found and expected.endswith("found the end of the file"):
        found = None
    elif not expected.endswith("found the end of the file"):
        cut = _cut_at_character(found, _FOUND_LIMIT)
        shown = _sphgrid.escaped(cut) + ("..." if len(found) > len(cut) else "")
        message += f', found "{shown}"'
    filename = None if name is None else _os.fsdecode(name)
    return GridFileError(message, filename, lineno, found)


class GridFileVerification:
    """What verify_grid_file found; true when the file is byte for byte the tool's.

    ``matches`` says it; ``N`` is the side the file's header names (None when it names none
    the tool writes); ``offset`` the bytes before the first difference (the file's size when
    it matches); ``line`` and ``column`` (from 1) place that difference, ``expected`` is the
    tool's byte there and ``found`` the file's (bytes of length 1, b"" where a file ends;
    expected is None on a line 2 that names no N the tool writes); all four are None when
    the file matches. ``filename`` is the path (None for a file object without a name) and
    ``message`` says it all in one line.
    """

    __slots__ = ("matches", "N", "offset", "line", "column", "expected", "found", "message", "filename")

    def __init__(self, matches, N, offset, line, column, expected, found, message, filename):
        self.matches, self.N, self.offset, self.line, self.column = matches, N, offset, line, column
        self.expected, self.found, self.message, self.filename = expected, found, message, filename

    def __bool__(self):
        return self.matches

    def __repr__(self):
        return f"<GridFileVerification: {self.message}>"


def verify_grid_file(source):
    """Whether a file is, byte for byte, the grid file the tool writes for its N.

    The header's N decides the grid; the tool's bytes for it are made again, block by block,
    by the writer itself, and compared as the file is read, up to the first
    difference. What the reader takes but the tool never prints (leading zeros, a plus sign,
    other roundings) is a difference too. A path is read and compared without the GIL, in
    slices of about 20 ms; Ctrl-C (KeyboardInterrupt) stops it between slices (between
    blocks for a file object, whose reads need the GIL).

    Parameters
    ----------
    source : str, bytes, os.PathLike or binary file object
        A path (a pipe too), a path ending in ".gz" (what gzip holds is verified), or a binary
        file object with ``readinto`` or ``read``, read from its position.

    Returns
    -------
    GridFileVerification
        True when the file matches; otherwise its line, column and bytes say where and how
        the file first differs.

    Raises
    ------
    OSError
        If the file cannot be opened or read, as open() raises it; a file object that answers
        wrongly gets io's words, as for read_grid_file.
    GridFileError
        For a .gz path that is not whole gzip.
    TypeError
        If source is a text file object, or neither a path nor a file object.

    Examples
    --------
    >>> import io, sphgrid
    >>> file = io.BytesIO()
    >>> sphgrid.write_grid_file(2, file)
    >>> bool(sphgrid.verify_grid_file(io.BytesIO(file.getvalue())))
    True
    >>> text = file.getvalue().replace(b"0.392699", b"0.392700", 1)
    >>> sphgrid.verify_grid_file(io.BytesIO(text)).message
    'line 19, column 6: not the grid file for N = 4: expected "6", found "7"'
    """
    if _is_path(source):
        path = _os.fspath(source)
        if _is_gz(path):
            try:
                with _gzip.open(path, "rb") as file:
                    return _verify_from(file, path)
            except (_gzip.BadGzipFile, EOFError, _zlib.error) as fault:
                filename = _os.fsdecode(path)
                raise GridFileError(f"{filename}: not a whole gzip file ({fault})", filename) from None
        return GridFileVerification(*_sphgrid.verify_grid_file_at(path),
                                    _os.fsdecode(path))
    if hasattr(source, "readinto") or hasattr(source, "read"):
        if isinstance(source, _io.TextIOBase):
            raise TypeError("verify_grid_file() needs a binary file object (open(path, 'rb')), not a text one")
        name = getattr(source, "name", None)
        return _verify_from(source, name if _is_path(name) else None)
    raise TypeError(f"verify_grid_file() needs a path or a binary file object, not {type(source).__name__}")


def _verify_from(file, name):
    path = None if name is None else _os.fsencode(name)
    return GridFileVerification(*_sphgrid.verify_grid_file_from(file, path),
                                None if name is None else _os.fsdecode(name))


@_with_sections
def analyse(values, real=False, *, spin=None, lmax=None, mmax=None, workers=1, out=None):
    """Spherical-harmonic coefficients of samples on the grid (analysis).

    The quadrature a_lm = sum over i, j of w[i] (pi / B) values[i, j] conj(Y_lm(theta_i, phi_j)),
    with the weights of quadrature_weights and the exact nodes theta_i = (2i + 1) pi / (4B),
    phi_j = 2 pi j / N (exact_nodes(B)): exact (to rounding) for every function of degree
    below B. Samples of any other function still give this sum, aliasing included, without
    an error.

    {CONVENTIONS}

    Runs in steps without the GIL; Ctrl-C (KeyboardInterrupt) stops it between steps.
    Input that is not C-contiguous float64 (real=True) or complex128 is converted one map at
    a time, a few MiB at a time, never as a whole copy of the batch.

    Parameters
    ----------
    values : array_like, shape (..., N, N)
        values[..., i, j] at theta(i), phi(j), in the order of points(B); N = 2B,
        1 <= B <= 8192. Real or complex, and finite.
    real : bool, optional
        Analyse real samples into the real layout. Taken by its truth value, as numpy takes
        its flags.
    {SPIN_PARAMETERS}
    lmax, mmax : int, optional
        The largest degree (0 to B - 1) and order (0 to lmax) of the result.
    {WORKERS_PARAMETER}
    out : numpy.ndarray, optional
        A writeable C-contiguous complex128 array of the result's shape to fill and return.

    Returns
    -------
    numpy.ndarray
        complex128, shape (..., ncoeff): the layout's length for lmax and mmax.

    Raises
    ------
    ValueError
        If values is not square with an even side from 2 to 16384 in its last two axes, if
        lmax, mmax or workers is out of range, or out has the wrong shape.
    TypeError
        If values is not numeric, is complex with real=True, or is a masked array (fill it
        first: ``values.filled(0)``), or out is not of the result's type.

    Examples
    --------
    z = cos(theta) is sqrt(4 pi / 3) Y_10:

    >>> import numpy as np, sphgrid
    >>> B = 8
    >>> theta, phi = sphgrid.exact_nodes(B)
    >>> z = np.cos(theta)[:, None] * np.ones_like(phi)
    >>> alm = sphgrid.analyse(z, real=True)
    >>> round(alm[1].real, 12) == round(np.sqrt(4 * np.pi / 3), 12)
    True
    >>> bool(np.abs(np.delete(alm, 1)).max() < 1e-13)
    True
    >>> sphgrid.analyse(np.stack([z, 2 * z]), real=True, lmax=2, workers=-1).shape
    (2, 6)
    """
    if spin is not None:
        return _analyse_spin(values, spin, _operator.truth(real), lmax, mmax, _worker_count(workers), out)
    _refuse_masked(values, "values")
    return _sphgrid.analyse(values, real=_operator.truth(real), lmax=lmax, mmax=mmax,
                            workers=_worker_count(workers), out=out)


@_with_sections
def synthesise(alm, B, real=False, *, spin=None, lmax=None, mmax=None, workers=1, out=None):
    """Samples on the grid of a function given by its coefficients (synthesis).

    values[i, j] = sum over l <= lmax and |m| <= min(l, mmax) of a_lm Y_lm(theta_i, phi_j), at
    the exact nodes theta_i = (2i + 1) pi / (4B), phi_j = 2 pi j / N, N = 2B (exact_nodes(B)).
    analyse inverts it for lmax < B. Any lmax up to 32767 is taken: orders m >= B fold onto
    the N azimuths as exp(i m phi) does there.

    {CONVENTIONS}
    With real=True the imaginary parts of the a_l0 are ignored.

    Runs in steps without the GIL; Ctrl-C (KeyboardInterrupt) stops it between steps.

    Parameters
    ----------
    alm : array_like, shape (..., ncoeff)
        The coefficients in the complex layout, or in the real layout with real=True.
    {TRANSFORM_B_PARAMETER}
    real : bool, optional
        Take the real layout and give real samples. Taken by its truth value, as numpy takes
        its flags.
    {SPIN_PARAMETERS}
    lmax, mmax : int, optional
        The largest degree (0 to 32767, B - 1 unless given) and order (0 to lmax) of alm.
    {WORKERS_PARAMETER}
    out : numpy.ndarray, optional
        A writeable C-contiguous array of the result's type and shape to fill and return.

    Returns
    -------
    numpy.ndarray
        shape (..., N, N): complex128, or float64 with real=True.

    Raises
    ------
    ValueError
        If B, lmax, mmax or workers is out of range, alm's last axis is not the layout's
        length, or out has the wrong shape.
    TypeError
        If alm is not numeric or a masked array, B is not an integer, or out is not of the
        result's type.

    Examples
    --------
    a_00 = sqrt(4 pi) is the constant 1, and a round trip gives the coefficients back:

    >>> import numpy as np, sphgrid
    >>> B = 4
    >>> alm = np.zeros(B * B, complex)
    >>> alm[0] = np.sqrt(4 * np.pi)
    >>> bool(np.allclose(sphgrid.synthesise(alm, B), 1))
    True
    >>> rng = np.random.default_rng(1)
    >>> alm = rng.normal(size=10) + 1j * rng.normal(size=10)
    >>> alm[:B] = alm[:B].real  # the m = 0 coefficients of a real function are real
    >>> values = sphgrid.synthesise(alm, B, real=True)
    >>> values.dtype, values.shape
    (dtype('float64'), (8, 8))
    >>> bool(np.abs(sphgrid.analyse(values, real=True) - alm).max() < 1e-13)
    True
    """
    if spin is not None:
        return _synthesise_spin(alm, B, spin, _operator.truth(real), lmax, mmax, _worker_count(workers), out)
    _refuse_masked(alm, "alm")
    return _sphgrid.synthesise(alm, B, real=_operator.truth(real), lmax=lmax, mmax=mmax,
                               workers=_worker_count(workers), out=out)


@_with_sections
def exact_nodes(B):
    """The exact angles the transforms sample at: (theta, phi), each of shape (N,), N = 2B.

    theta[i] = (2i + 1) pi / (4B) and phi[j] = 2 pi j / N, each rounded once to a double.
    polar_angles(B) and points(B) are instead the grid file's angles, whose pi has 15 digits;
    samples taken there are off by up to 1e-15 in angle, which the transforms see as error.

    Parameters
    ----------
    {TRANSFORM_B_PARAMETER}

    Examples
    --------
    >>> import numpy as np, sphgrid
    >>> theta, phi = sphgrid.exact_nodes(2)
    >>> bool(np.allclose(theta, [np.pi / 8, 3 * np.pi / 8, 5 * np.pi / 8, 7 * np.pi / 8]))
    True
    """
    return _sphgrid.exact_nodes(B)


from ._rotation import (correlate, rotate, rotation_matrix, so3_analyse, so3_index, so3_synthesise,  # noqa: E402
                        wigner_d)
