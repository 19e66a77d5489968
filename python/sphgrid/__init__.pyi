# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The sphgrid developers
import os
from typing import Callable, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

__version__: str
MAX_B: int

_Path = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]
_Progress = Optional[Callable[[int, int], object]]

def polar_angles(B: int) -> npt.NDArray[np.float64]: ...
def azimuths(B: int) -> npt.NDArray[np.float64]: ...
def points(B: int) -> npt.NDArray[np.float64]: ...
def quadrature_weights(B: int) -> npt.NDArray[np.float64]: ...
def write_grid_file(B: int, path: _Path, progress: _Progress = None) -> None: ...
def read_grid_file(path: _Path, progress: _Progress = None) -> Tuple[npt.NDArray[np.float64], npt.NDArray[np.float64]]: ...
