# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The sphgrid developers
"""The type stubs under mypy --strict: what the runtime takes type-checks, and a misuse is caught."""
import os
import subprocess
import sys
import textwrap

import pytest

import sphgrid

# Each line is something the runtime accepts (test_runtime_takes_what_the_stubs_allow runs it).
USES = textwrap.dedent("""\
    import io
    import numpy as np
    import numpy.typing as npt
    import sphgrid

    class OnlyReadinto:
        def __init__(self, data: bytes) -> None:
            self.source = io.BytesIO(data)

        def readinto(self, buffer: memoryview) -> int:
            return self.source.readinto(buffer)

    def main(folder: str) -> None:
        alm = np.zeros(4, complex)
        values: npt.NDArray[np.complex128 | np.float64] = sphgrid.synthesise(alm, np.int64(2))
        area = float(sphgrid.integrate(np.ones((4, 4))))
        several: object = sphgrid.integrate(np.ones((2, 4, 4)))
        one: float = sphgrid.integrate(np.ones((4, 4)))
        first = sphgrid.integrate(np.ones((2, 4, 4)))[0]
        real_values: npt.NDArray[np.float64] = sphgrid.synthesise(np.ones(3), 2, real=True)
        complex_values: npt.NDArray[np.complex128] = sphgrid.synthesise(alm, 2)
        by_truth = sphgrid.synthesise(np.ones(3), 2, real=1)
        by_numpy_truth = sphgrid.analyse(np.ones((4, 4)), real=np.bool_(True))
        rotated = sphgrid.rotate(np.ones(3), 0.1, 0.2, 0.3, real=1)
        print(one, first, real_values.dtype, complex_values.dtype, by_truth.shape, by_numpy_truth.shape, rotated.shape)
        path = folder + "/grid.txt"
        sphgrid.write_grid_file(np.uint8(2), path)
        with open(path, "rb") as file:
            points, angles = sphgrid.read_grid_file(OnlyReadinto(file.read()))
        verification = sphgrid.verify_grid_file(path)
        if not verification:
            raise SystemExit(verification.message)
        line: int | None = verification.line
        print(values.shape, round(area, 6), points.shape, angles.shape, line, several is not None)
    """)


def mypy(tmp_path, program):
    pytest.importorskip("mypy", reason="mypy is not installed (Debian: python3-mypy)")
    source = tmp_path / "uses.py"
    source.write_text(program)
    package_folder = os.path.dirname(os.path.dirname(os.path.abspath(sphgrid.__file__)))
    return subprocess.run([sys.executable, "-m", "mypy", "--strict", "--python-version", "3.10",
                           "--cache-dir", str(tmp_path / "cache"), str(source)],
                          capture_output=True, text=True, env=dict(os.environ, MYPYPATH=package_folder))


def test_what_the_runtime_takes_type_checks(tmp_path):
    checked = mypy(tmp_path, USES)
    assert checked.returncode == 0, checked.stdout


@pytest.mark.parametrize("misuse, said", [
    ("sphgrid.points('16')", 'incompatible type "str"'),
    ("sphgrid.read_grid_file(3)", 'incompatible type "int"'),
    ("sphgrid.verify_grid_file('g.txt').lineno", 'has no attribute "lineno"'),
    ("x: 'npt.NDArray[np.float64]' = sphgrid.synthesise(np.ones(4), 2)", "Incompatible types in assignment"),
])
def test_a_misuse_is_caught(misuse, said, tmp_path):
    checked = mypy(tmp_path, f"import numpy as np\nimport numpy.typing as npt\nimport sphgrid\n{misuse}\n")
    assert checked.returncode == 1 and said in checked.stdout, checked.stdout


def test_runtime_takes_what_the_stubs_allow(tmp_path):
    namespace = {}
    exec(compile(USES, "uses.py", "exec"), namespace)
    namespace["main"](str(tmp_path))
