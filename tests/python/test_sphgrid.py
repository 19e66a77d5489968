# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The sphgrid developers
"""The sphgrid Python module against the tool's file, the C library's
sine and cosine, and the integrals its quadrature weights must give."""
import errno
import math
import os
import signal
import subprocess
import sys
import time

import numpy as np
import pytest

import sphgrid

TOOL = os.environ.get("SPHGRID_TOOL", "build/tool/sphgrid")
SPREAD = [0, 1, 2, 5, 13, 64]


def tool_file(B, folder):
    path = os.path.join(folder, f"tool{B}.txt")
    subprocess.run([TOOL, str(B), path], check=True)
    with open(path, "rb") as grid_file:
        return path, grid_file.read()


def first_difference(expected, found):
    """None, or the first differing line as 'line n: expected ..., found ...'."""
    a, b = expected.split(b"\n"), found.split(b"\n")
    for n, (x, y) in enumerate(zip(a, b), start=1):
        if x != y:
            return f"line {n}: expected {x!r}, found {y!r}"
    return None if len(a) == len(b) else f"expected {len(a)} lines, found {len(b)}"


@pytest.mark.parametrize("B", SPREAD)
def test_angles_and_points_are_the_doubles_the_file_prints(B, tmp_path):
    _, text = tool_file(B, tmp_path)
    N = 2 * B
    lines = text.decode().splitlines()
    assert lines[:2] == ["1", str(N)]
    points = sphgrid.points(B)
    theta = sphgrid.polar_angles(B)
    phi = sphgrid.azimuths(B)
    assert points.shape == (N, N, 3) and theta.shape == (N,) and phi.shape == (N,)
    printed = ["%f %f %f" % tuple(p) for p in points.reshape(-1, 3)] + ["%f" % t for t in np.repeat(theta, N)]
    assert printed == lines[2:]
    # The same formulas with the C library's sine and cosine, through Python's math module.
    for i in range(N):
        assert theta[i] == (2 * i + 1) * 3.14159265358979 / (4 * B)
        for j in range(N):
            assert phi[j] == j * 6.283185307179586 / N
            s = math.sin(theta[i])
            assert tuple(points[i, j]) == (math.cos(phi[j]) * s, math.sin(phi[j]) * s, math.cos(theta[i]))


@pytest.mark.parametrize("B", SPREAD + [150])
def test_write_grid_file_gives_the_tools_bytes(B, tmp_path):
    _, expected = tool_file(B, tmp_path)
    path = tmp_path / "module.txt"
    path.write_text("an older file\n")
    sphgrid.write_grid_file(B, path)
    assert first_difference(expected, path.read_bytes()) is None
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(["module.txt", f"tool{B}.txt"])


@pytest.mark.parametrize("B", SPREAD + [150])
def test_reader_gives_the_files_values(B, tmp_path):
    path, text = tool_file(B, tmp_path)
    points, angles = sphgrid.read_grid_file(path)
    N = 2 * B
    assert points.shape == (N, N, 3) and angles.shape == (N, N)
    assert points.dtype == np.float64 and angles.dtype == np.float64
    values = np.array([float(v) for v in text.split()[2:]])
    np.testing.assert_array_equal(points.reshape(-1), values[:3 * N * N])
    np.testing.assert_array_equal(angles.reshape(-1), values[3 * N * N:])


@pytest.mark.parametrize("function", [sphgrid.polar_angles, sphgrid.azimuths, sphgrid.points,
                                      sphgrid.quadrature_weights])
def test_b_out_of_range_is_refused_in_the_tools_words(function):
    for B in (-1, 23171):
        with pytest.raises(ValueError, match=f'^B must be an integer from 0 to 23170, not "{B}"$'):
            function(B)
    with pytest.raises(ValueError, match='not "-5"'):
        sphgrid.write_grid_file(-5, "unused.txt")


def test_write_failure_is_an_oserror_with_errno_strerror_and_filename(tmp_path):
    missing = tmp_path / "no" / "such" / "x.txt"
    with pytest.raises(FileNotFoundError) as raised:
        sphgrid.write_grid_file(2, missing)
    assert (raised.value.errno, raised.value.strerror, raised.value.filename) == (
        errno.ENOENT, os.strerror(errno.ENOENT), str(missing))
    with pytest.raises(OSError) as raised:
        sphgrid.write_grid_file(2, "/dev/full")
    assert (raised.value.errno, raised.value.filename) == (errno.ENOSPC, "/dev/full")


@pytest.mark.parametrize("B", [2**31, 2**40, 2**63, 2**64, -(2**70), 10**30])
def test_any_integer_out_of_range_is_a_value_error(B):
    with pytest.raises(ValueError, match=f'^B must be an integer from 0 to 23170, not "{B}"$'):
        sphgrid.write_grid_file(B, "unused.txt")


def test_paths_that_are_not_utf8_round_trip(tmp_path):
    raw = os.fsencode(tmp_path) + b"/grid-\xff\xfe.txt"
    sphgrid.write_grid_file(2, raw)
    points, _ = sphgrid.read_grid_file(raw)
    assert points.shape == (4, 4, 3)
    missing = os.fsencode(tmp_path) + b"/no/\xff.txt"
    with pytest.raises(FileNotFoundError) as raised:
        sphgrid.read_grid_file(missing)
    assert raised.value.filename == os.fsdecode(missing)


def test_first_calls_from_many_threads_right_after_import():
    # numpy not imported first: the module must set it up itself.
    script = ("import threading, sphgrid\n"
              "threads = [threading.Thread(target=sphgrid.points, args=(4,)) for _ in range(8)]\n"
              "[t.start() for t in threads]; [t.join() for t in threads]\n")
    subprocess.run([sys.executable, "-c", script], check=True, timeout=60)


def test_ctrl_c_stops_a_long_write_and_keeps_the_old_file(tmp_path):
    target = tmp_path / "grid.txt"
    target.write_text("old\n")
    script = ("import sys, sphgrid\n"
              "try:\n"
              "    sphgrid.write_grid_file(2048, sys.argv[1])\n"
              "except KeyboardInterrupt:\n"
              "    sys.exit(42)\n")
    child = subprocess.Popen([sys.executable, "-c", script, str(target)])
    deadline = time.monotonic() + 60
    while written_by(child.pid) < 8 * 2**20 and time.monotonic() < deadline and child.poll() is None:
        time.sleep(0.005)
    child.send_signal(signal.SIGINT)
    assert child.wait(timeout=60) == 42
    assert target.read_text() == "old\n"
    assert sorted(os.listdir(tmp_path)) == ["grid.txt"]


def written_by(pid):
    try:
        with open(f"/proc/{pid}/io") as io:
            return next(int(line.split()[1]) for line in io if line.startswith("wchar:"))
    except OSError:
        return -1


def test_progress_is_called_between_blocks_up_to_the_size(tmp_path):
    seen = []
    sphgrid.write_grid_file(300, tmp_path / "grid.txt", progress=lambda done, total: seen.append((done, total)))
    size = (tmp_path / "grid.txt").stat().st_size
    assert len(seen) > 1 and seen[-1] == (size, size)
    assert all(a[0] <= b[0] for a, b in zip(seen, seen[1:]))


@pytest.mark.parametrize("B", [1, 2, 3, 8, 20])
def test_weights_integrate_powers_of_cos_theta(B):
    w = sphgrid.quadrature_weights(B)
    c = np.cos(sphgrid.polar_angles(B))
    for k in range(2 * B):
        exact = 2.0 / (k + 1) if k % 2 == 0 else 0.0
        assert abs(np.dot(w, c ** k) - exact) < 1e-13, (B, k)


@pytest.mark.parametrize("B, rows", [(1, [0, 1]), (7, range(14)), (331, [0, 1, 2, 200, 331, 661]),
                                     (2048, [0, 1, 1000, 2047, 4095]), (23170, [0, 1, 9999, 23169, 46339])])
def test_weights_match_a_30_digit_reference(B, rows):
    mpmath = pytest.importorskip("mpmath")
    mpmath.mp.dps = 30
    w = sphgrid.quadrature_weights(B)
    for i in rows:
        theta = mpmath.mpf(2 * i + 1) * mpmath.pi / (4 * B)
        total = mpmath.fsum(mpmath.sin((2 * k + 1) * theta) / (2 * k + 1) for k in range(B))
        exact = 2 * mpmath.sin(theta) * total / B
        assert abs((w[i] - exact) / exact) <= 1e-15, (B, i)


def real_harmonics(xyz):
    """Orthonormal real spherical harmonics of degree 0 to 2, from the points."""
    x, y, z = xyz[..., 0], xyz[..., 1], xyz[..., 2]
    return np.stack([
        np.full_like(x, 0.5 / math.sqrt(math.pi)),
        math.sqrt(3 / (4 * math.pi)) * y, math.sqrt(3 / (4 * math.pi)) * z, math.sqrt(3 / (4 * math.pi)) * x,
        0.5 * math.sqrt(15 / math.pi) * x * y, 0.5 * math.sqrt(15 / math.pi) * y * z,
        0.25 * math.sqrt(5 / math.pi) * (3 * z * z - 1),
        0.5 * math.sqrt(15 / math.pi) * x * z, 0.25 * math.sqrt(15 / math.pi) * (x * x - y * y),
    ])


@pytest.mark.parametrize("B", [3, 4, 16])
def test_harmonics_are_orthonormal_under_the_quadrature(B):
    Y = real_harmonics(sphgrid.points(B))
    cell = sphgrid.quadrature_weights(B)[:, None] * (math.pi / B)
    gram = np.einsum("aij,bij,ij->ab", Y, Y, np.broadcast_to(cell, Y.shape[1:]))
    np.testing.assert_allclose(gram, np.eye(len(Y)), atol=1e-13)


def test_b_zero_gives_empty_arrays(tmp_path):
    assert sphgrid.points(0).shape == (0, 0, 3)
    assert sphgrid.quadrature_weights(0).shape == (0,)
    path, _ = tool_file(0, tmp_path)
    points, angles = sphgrid.read_grid_file(path)
    assert points.shape == (0, 0, 3) and angles.shape == (0, 0)


def malformed_cases():
    """tests/data/malformed.txt, shared with the C++ tests: entries of
    'case:', 'bytes:' (escaped: \\n \\r \\t \\\\ \\xHH), 'line:' and 'expected:'
    lines, separated by blank lines; '#' starts a comment line."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "malformed.txt")
    cases = []
    with open(path, encoding="ascii") as table:
        for line in table.read().splitlines():
            if not line or line.startswith("#"):
                continue
            key, _, value = line.partition(":")
            value = value[1:] if value.startswith(" ") else value
            if key == "case":
                cases.append({"case": value})
            elif key == "bytes":
                cases[-1][key] = value.encode("ascii").decode("unicode_escape").encode("latin-1")
            else:
                cases[-1][key] = value
    return cases


MALFORMED = malformed_cases()


@pytest.mark.parametrize("case", MALFORMED, ids=[case["case"] for case in MALFORMED])
def test_reader_names_the_line_at_fault(case, tmp_path):
    path = tmp_path / "bad.txt"
    path.write_bytes(case["bytes"])
    with pytest.raises(ValueError) as raised:
        sphgrid.read_grid_file(path)
    assert str(raised.value) == f"{path}: line {case['line']}: expected {case['expected']}"


def test_reader_takes_numbers_from_other_writers(tmp_path):
    # Larger integer parts and negative angles are still this format's shape.
    path = tmp_path / "other.txt"
    path.write_text("1\n2\n" + "12.500000 -0.000000 1.000000\n" * 4 + "0.785398\n" * 3 + "-3.000000\n")
    points, angles = sphgrid.read_grid_file(path)
    assert points[1, 1].tolist() == [12.5, -0.0, 1.0] and math.copysign(1, points[0, 0, 1]) == -1
    assert angles[1, 1] == -3.0


def test_missing_file_is_an_oserror(tmp_path):
    with pytest.raises(FileNotFoundError):
        sphgrid.read_grid_file(tmp_path / "missing.txt")


def test_failing_reads_leave_no_descriptor_open(tmp_path):
    path = tmp_path / "hostile.txt"
    path.write_text("1\n46340\n")
    before = len(os.listdir("/proc/self/fd"))
    for _ in range(200):
        with pytest.raises(ValueError):
            sphgrid.read_grid_file(path)
    assert len(os.listdir("/proc/self/fd")) == before


def test_write_needs_a_few_mib_at_any_size(tmp_path):
    # A fresh interpreter, so the peak before the write is the import's own.
    child = ("import resource, sys, sphgrid\n"
             "before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss\n"
             "sphgrid.write_grid_file(2048, sys.argv[1])\n"
             "print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before)\n")
    done = subprocess.run([sys.executable, "-c", child, str(tmp_path / "grid.txt")],
                          capture_output=True, text=True, check=True)
    growth_mib = int(done.stdout) / 1024
    assert growth_mib < 24, f"peak RSS grew by {growth_mib:.1f} MiB writing B = 2048"


def test_version_is_the_projects():
    source = os.environ.get("SPHGRID_SOURCE_DIR", ".")
    with open(os.path.join(source, "CMakeLists.txt")) as cmake_lists:
        assert f"project(sphgrid VERSION {sphgrid.__version__} " in cmake_lists.read()


def test_every_docstring_example_runs(tmp_path, monkeypatch):
    import doctest
    monkeypatch.chdir(tmp_path)
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE)
    finder = doctest.DocTestFinder()
    # Writing before reading: the reader's example reads the writer's file.
    for name in ["__init__", "polar_angles", "azimuths", "points", "quadrature_weights", "write_grid_file",
                 "read_grid_file"]:
        target = sphgrid if name == "__init__" else getattr(sphgrid, name)
        assert target.__doc__ and "Examples" in target.__doc__, name
        for test in finder.find(target, name, globs={"sphgrid": sphgrid, "np": np}):
            runner.run(test)
    assert runner.tries >= 10 and runner.failures == 0


def test_an_interpreter_without_numpy_is_told_so_at_import():
    child = "import sys; sys.modules['numpy'] = None\ntry:\n    import sphgrid\nexcept ImportError as e:\n    print(e)\n"
    done = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True, check=True)
    assert "sphgrid needs numpy" in done.stdout and sys.executable in done.stdout


def test_type_stub_matches_the_module():
    import ast
    import pathlib
    stub = pathlib.Path(sphgrid.__file__).with_name("__init__.pyi")
    assert stub.with_name("py.typed").exists()
    functions = {node.name: [a.arg for a in node.args.args]
                 for node in ast.parse(stub.read_text()).body if isinstance(node, ast.FunctionDef)}
    assert sorted(functions) == sorted(name for name in sphgrid.__all__ if callable(getattr(sphgrid, name)))
    for name, parameters in functions.items():
        # pybind11 puts the signature on the docstring's first line: name(B: int, path: ...) -> ...
        signature = getattr(sphgrid, name).__doc__.splitlines()[0]
        assert [p.split(":")[0].strip() for p in signature[len(name) + 1:signature.index(")")].split(",")] == parameters
