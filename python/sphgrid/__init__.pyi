# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The sphgrid developers
import os
from typing import Any, Callable, Optional, Protocol, SupportsIndex, Tuple, Union

import numpy as np
import numpy.typing as npt

__version__: str
MAX_B: int

_Path = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]
_Progress = Optional[Callable[[int, int], object]]

class _Writable(Protocol):
    def write(self, data: bytes, /) -> Optional[int]: ...

class _ReadableInto(Protocol):
    def readinto(self, buffer: memoryview, /) -> Optional[int]: ...

class _Readable(Protocol):
    def read(self, size: int, /) -> Optional[bytes]: ...

_Source = Union[_Path, _ReadableInto, _Readable]

class GridFileError(ValueError):
    filename: Optional[str]
    lineno: Optional[int]
    found: Optional[bytes]
    def __init__(self, message: str, filename: Optional[str] = None, lineno: Optional[int] = None,
                 found: Optional[bytes] = None) -> None: ...

class GridFileVerification:
    matches: bool
    N: Optional[int]
    offset: int
    line: Optional[int]
    column: Optional[int]
    expected: Optional[bytes]
    found: Optional[bytes]
    message: str
    filename: Optional[str]
    def __init__(self, matches: bool, N: Optional[int], offset: int, line: Optional[int], column: Optional[int],
                 expected: Optional[bytes], found: Optional[bytes], message: str, filename: Optional[str]) -> None: ...
    def __bool__(self) -> bool: ...

def polar_angles(B: SupportsIndex) -> npt.NDArray[np.float64]: ...
def azimuths(B: SupportsIndex) -> npt.NDArray[np.float64]: ...
def points(B: SupportsIndex) -> npt.NDArray[np.float64]: ...
def quadrature_weights(B: SupportsIndex) -> npt.NDArray[np.float64]: ...
def integrate(values: npt.ArrayLike) -> Union[npt.NDArray[np.number[Any]], np.number[Any]]: ...
def write_grid_file(B: SupportsIndex, target: Union[_Path, _Writable], progress: _Progress = None) -> None: ...
def read_grid_file(source: _Source,
                   progress: _Progress = None) -> Tuple[npt.NDArray[np.float64], npt.NDArray[np.float64]]: ...
def verify_grid_file(source: _Source) -> GridFileVerification: ...
def analyse(values: npt.ArrayLike, real: bool = False, spin: SupportsIndex = 0, lmax: Optional[SupportsIndex] = None,
            mmax: Optional[SupportsIndex] = None, workers: SupportsIndex = 1,
            out: Optional[np.ndarray] = None) -> npt.NDArray[np.complex128]: ...
def synthesise(alm: npt.ArrayLike, B: SupportsIndex, real: bool = False, spin: SupportsIndex = 0,
               lmax: Optional[SupportsIndex] = None, mmax: Optional[SupportsIndex] = None, workers: SupportsIndex = 1,
               out: Optional[np.ndarray] = None) -> npt.NDArray[Union[np.complex128, np.float64]]: ...
def gradient(alm: npt.ArrayLike, B: SupportsIndex, lmax: Optional[SupportsIndex] = None,
             mmax: Optional[SupportsIndex] = None, workers: SupportsIndex = 1,
             out: Optional[np.ndarray] = None) -> npt.NDArray[np.float64]: ...
def synthesise_at(alm: npt.ArrayLike, theta: npt.ArrayLike, phi: npt.ArrayLike, spin: SupportsIndex = 0,
                  lmax: Optional[SupportsIndex] = None, mmax: Optional[SupportsIndex] = None,
                  workers: SupportsIndex = 1, out: Optional[np.ndarray] = None) -> npt.NDArray[np.float64]: ...
def gradient_at(alm: npt.ArrayLike, theta: npt.ArrayLike, phi: npt.ArrayLike, lmax: Optional[SupportsIndex] = None,
                mmax: Optional[SupportsIndex] = None, workers: SupportsIndex = 1,
                out: Optional[np.ndarray] = None) -> npt.NDArray[np.float64]: ...
