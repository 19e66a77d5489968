# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The sphgrid developers
import os
from typing import Callable, Optional, Protocol, SupportsIndex, Tuple, Union

import numpy as np
import numpy.typing as npt

__version__: str
MAX_B: int

_Path = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]
_Progress = Optional[Callable[[int, int], object]]

class _Writable(Protocol):
    def write(self, data: memoryview, /) -> Optional[int]: ...

class _Readable(Protocol):
    def read(self, size: int, /) -> bytes: ...

class GridFileError(ValueError):
    filename: Optional[str]
    lineno: Optional[int]
    found: Optional[bytes]
    def __init__(self, message: str, filename: Optional[str] = None, lineno: Optional[int] = None,
                 found: Optional[bytes] = None) -> None: ...

def polar_angles(B: SupportsIndex) -> npt.NDArray[np.float64]: ...
def azimuths(B: SupportsIndex) -> npt.NDArray[np.float64]: ...
def points(B: SupportsIndex) -> npt.NDArray[np.float64]: ...
def quadrature_weights(B: SupportsIndex) -> npt.NDArray[np.float64]: ...
def integrate(values: npt.ArrayLike) -> np.ndarray: ...
def write_grid_file(B: SupportsIndex, target: Union[_Path, _Writable], progress: _Progress = None) -> None: ...
def read_grid_file(source: Union[_Path, _Readable],
                   progress: _Progress = None) -> Tuple[npt.NDArray[np.float64], npt.NDArray[np.float64]]: ...
