# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The sphgrid developers
"""The sphgrid Python module against the tool's file, the C library's
sine and cosine, and the integrals its quadrature weights must give."""
import contextlib
import errno
import gzip
import inspect
import io
import math
import os
import pathlib
import pydoc
import re
import select
import signal
import subprocess
import sys
import time
import warnings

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


def gzip_copy(path):
    with open(path, "rb") as plain, gzip.open(path + ".gz", "wb") as packed:
        packed.write(plain.read())
    return path + ".gz"


SOURCES = {  # how a test hands the reader a file at path: (name, opener)
    "path": lambda path: contextlib.nullcontext(path),
    "bytes path": lambda path: contextlib.nullcontext(os.fsencode(path)),
    "open()": lambda path: open(path, "rb"),
    "BytesIO": lambda path: io.BytesIO(pathlib.Path(path).read_bytes()),
    "unbuffered read()": lambda path: ReadOnly(pathlib.Path(path).read_bytes()),
    "gzip.open()": lambda path: gzip.open(gzip_copy(path), "rb"),
    ".gz path": lambda path: contextlib.nullcontext(gzip_copy(path)),
}


class ReadOnly:
    """A file object with read() alone, which returns a few bytes at a time."""

    def __init__(self, data):
        self.data, self.at = data, 0

    def __enter__(self):
        return self

    def __exit__(self, *_):
        return False

    def read(self, size):
        piece = self.data[self.at:self.at + min(size, 7777)]
        self.at += len(piece)
        return piece


@pytest.mark.parametrize("source", SOURCES)
@pytest.mark.parametrize("B", [0, 2, 13, 150])
def test_reader_gives_the_files_values(B, source, tmp_path):
    path, text = tool_file(B, tmp_path)
    with SOURCES[source](path) as opened:
        points, angles = sphgrid.read_grid_file(opened)
    N = 2 * B
    assert points.shape == (N, N, 3) and angles.shape == (N, N)
    assert points.dtype == np.float64 and angles.dtype == np.float64
    values = np.array([float(v) for v in text.split()[2:]])
    np.testing.assert_array_equal(points.reshape(-1), values[:3 * N * N])
    np.testing.assert_array_equal(angles.reshape(-1), values[3 * N * N:])


B_FUNCTIONS = [sphgrid.polar_angles, sphgrid.azimuths, sphgrid.points, sphgrid.quadrature_weights,
               lambda B: sphgrid.write_grid_file(B, "/dev/null")]
OUT_OF_RANGE = '^B must be an integer from 0 to 23170, not "{}"$'
B_INPUTS = [  # (B, the B it stands for, or the error it must give and its message)
    (16, 16), (np.int64(16), 16), (np.int32(3), 3), (np.uint8(16), 16), (np.array(16), 16), (True, 1), (0, 0),
    (np.int64(-1), (ValueError, OUT_OF_RANGE.format(-1))), (-1, (ValueError, OUT_OF_RANGE.format(-1))),
    (23171, (ValueError, OUT_OF_RANGE.format(23171))), (2**64, (ValueError, OUT_OF_RANGE.format(2**64))),
    (-(2**70), (ValueError, OUT_OF_RANGE.format(-(2**70)))),
    (16.0, (TypeError, "'float' object cannot be interpreted as an integer")),
    (np.float64(16), (TypeError, "cannot be interpreted as an integer")),
    ("16", (TypeError, "'str' object cannot be interpreted as an integer")),
    (np.array([16]), (TypeError, "")), (None, (TypeError, "")),
]


@pytest.mark.parametrize("B, expected", B_INPUTS, ids=[f"{type(b).__name__}({b!r})" for b, _ in B_INPUTS])
def test_b_is_taken_as_operator_index_takes_it(B, expected):
    for n, function in enumerate(B_FUNCTIONS):
        if isinstance(expected, tuple):
            with pytest.raises(expected[0], match=expected[1]):
                function(B)
        elif n < 4:
            assert np.array_equal(function(B), function(expected)), function.__name__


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


def test_progress_is_called_between_slices_up_to_the_size(tmp_path):
    # Called between slices of about 20 ms of work: a short write may be one slice.
    seen = []
    sphgrid.write_grid_file(300, tmp_path / "grid.txt", progress=lambda done, total: seen.append((done, total)))
    size = (tmp_path / "grid.txt").stat().st_size
    assert len(seen) >= 1 and seen[-1] == (size, size)
    assert all(a[0] < b[0] for a, b in zip(seen, seen[1:])), seen


@pytest.mark.parametrize("source, sized", [("path", True), ("open()", True), ("BytesIO", True),
                                           ("unbuffered read()", False), ("gzip.open()", False)])
def test_a_read_reports_the_bytes_left_as_its_total_when_it_knows_them(source, sized, tmp_path):
    path, text = tool_file(300, tmp_path)
    prefixed = tmp_path / "prefixed.txt"
    prefixed.write_bytes(b"kept\n" + text)
    seen = []
    if source in ("open()", "BytesIO"):  # read from past a prefix: the bytes left, not the size
        opened = open(prefixed, "rb") if source == "open()" else io.BytesIO(prefixed.read_bytes())
        opened.seek(5)
    else:
        opened = SOURCES[source](path)
    with opened as given:
        sphgrid.read_grid_file(given, progress=lambda done, total: seen.append((done, total)))
    # Each report is news: the end is reported once. A path is read in slices of about
    # 20 ms of work, which may be one.
    assert len(seen) >= (1 if source == "path" else 2) and all(a[0] < b[0] for a, b in zip(seen, seen[1:])), seen
    assert seen[-1] == ((len(text), len(text)) if sized else (len(text), 0))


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


def found_on_the_line(case):
    """The bytes of the line at fault, or None where the file ended before it began."""
    line = case["bytes"].split(b"\n")[int(case["line"]) - 1]
    return None if line == b"" and case["expected"].endswith("found the end of the file") else line


@pytest.mark.parametrize("source", ["path", "BytesIO", "unbuffered read()", ".gz path"])
@pytest.mark.parametrize("case", MALFORMED, ids=[case["case"] for case in MALFORMED])
def test_reader_names_the_line_at_fault_and_what_it_found(case, source, tmp_path):
    path = tmp_path / "bad.txt"
    path.write_bytes(case["bytes"])
    named = source in ("path", ".gz path")
    with SOURCES[source](str(path)) as opened:
        with pytest.raises(sphgrid.GridFileError) as raised:
            sphgrid.read_grid_file(opened)
    message = (f"{opened}: " if named else "") + f"line {case['line']}: expected {case['expected']}"
    # What the line held comes from the one pass that read it, whatever the source.
    found = found_on_the_line(case)
    if found is not None and not case["expected"].endswith("found the end of the file"):
        shown = sphgrid._sphgrid.escaped(found[:40]) + ("..." if len(found) > 40 else "")
        message += f', found "{shown}"'
    assert str(raised.value) == message
    assert isinstance(raised.value, ValueError)
    assert raised.value.lineno == int(case["line"])
    assert raised.value.filename == (str(opened) if named else None)
    assert raised.value.found == found


def test_a_malformed_grid_from_a_fifo_is_told_from_the_one_pass_that_read_it(tmp_path):
    # Opening the FIFO again for what the line held would wait for its next writer and show
    # that writer's bytes. The child's read must end by itself, with the first writer's line.
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    script = ("import sys, sphgrid\n"
              "try:\n"
              "    sphgrid.read_grid_file(sys.argv[1])\n"
              "except sphgrid.GridFileError as e:\n"
              "    print(repr((e.lineno, e.found, str(e))))\n")
    child = subprocess.Popen([sys.executable, "-c", script, str(fifo)], stdout=subprocess.PIPE, text=True)
    try:
        writer = os.open(fifo, os.O_WRONLY)  # waits for the child's open
        os.write(writer, b"1\n3\n")
        os.close(writer)
        out, _ = child.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        child.kill()
        child.communicate()
        pytest.fail("the read of a FIFO waited for another writer after its malformed header")
    expected = (2, b"3", f'{fifo}: line 2: expected N, an even number of rows from 0 to 46340, found "3"')
    assert out == repr(expected) + "\n"


@pytest.mark.parametrize("text, found", [
    (b"1\n2\n0.7071", b"0.7071"),  # cut inside a line
    (b"1\n2", b"2"),  # only the line feed missing
    (b"1\n", None),  # cut before the line began
])
def test_found_holds_the_lines_bytes_wherever_the_file_ends(text, found):
    with pytest.raises(sphgrid.GridFileError) as raised:
        sphgrid.read_grid_file(io.BytesIO(text))
    assert raised.value.found == found, str(raised.value)


@pytest.mark.parametrize("text, shown", [
    ("x" * 39 + "\u00e9" * 3, "x" * 39 + "..."),  # a 2-byte character across byte 40
    ("x" * 38 + "\u20ac" * 3, "x" * 38 + "..."),  # a 3-byte character
    ("x" * 37 + "\U0001F600" * 2, "x" * 37 + "..."),  # a 4-byte character
    ("x" * 36 + "\U0001F600" * 2, "x" * 36 + "\U0001F600..."),  # one that ends at byte 40
])
def test_the_found_text_is_cut_at_a_character_boundary(text, shown):
    with pytest.raises(sphgrid.GridFileError) as raised:
        sphgrid.read_grid_file(io.BytesIO(b"1\n" + text.encode() + b"\n"))
    assert str(raised.value).endswith(f'found "{shown}"'), str(raised.value)


def test_a_crlf_file_is_told_by_what_its_first_line_holds(tmp_path):
    path = tmp_path / "crlf.txt"
    path.write_bytes(b"1\r\n2\r\n")
    with pytest.raises(sphgrid.GridFileError) as raised:
        sphgrid.read_grid_file(path)
    assert str(raised.value) == f'{path}: line 1: expected the format marker "1", found "1\\r"'


BAD_TARGETS = [  # (target, error, message): for the reader and the writer alike
    ("grid\0.txt", ValueError, "^embedded null byte$"),
    (b"grid\0.txt", ValueError, "^embedded null byte$"),
    (pathlib.Path("grid\0.txt.gz"), ValueError, "^embedded null byte$"),
    (io.StringIO(), TypeError, "binary file object"),
    (3, TypeError, "path or a binary file object, not int"),
]


@pytest.mark.parametrize("target, error, message", BAD_TARGETS)
def test_targets_that_are_not_files_are_refused_as_open_refuses_them(target, error, message):
    with pytest.raises(error, match=message):
        sphgrid.read_grid_file(target)
    with pytest.raises(error, match=message):
        sphgrid.write_grid_file(2, target)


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
    finder = doctest.DocTestFinder(recurse=False)
    for name in ["__init__", "polar_angles", "azimuths", "points", "quadrature_weights", "integrate",
                 "write_grid_file", "read_grid_file", "verify_grid_file"]:
        target = sphgrid if name == "__init__" else getattr(sphgrid, name)
        assert target.__doc__ and "Examples" in target.__doc__, name
        for test in finder.find(target, name, globs={"sphgrid": sphgrid, "np": np}):
            runner.run(test)
    assert runner.tries >= 10 and runner.failures == 0
    assert os.listdir(tmp_path) == [], "an example left a file where it ran"


def test_docstring_examples_pass_under_pytest_doctest_modules(tmp_path):
    # As a user runs them: each example imports what it uses, in a folder of its own.
    package_folder = os.path.dirname(os.path.dirname(os.path.abspath(sphgrid.__file__)))
    done = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "--doctest-modules",
                           "--pyargs", "sphgrid"],
                          capture_output=True, text=True, cwd=tmp_path, env=dict(os.environ, PYTHONPATH=package_folder))
    assert done.returncode == 0, done.stdout[-3000:]
    assert re.search(r"\b(1[0-9]|[2-9][0-9]) passed", done.stdout), done.stdout[-500:]
    assert os.listdir(tmp_path) == [], "an example left a file where it ran"


def test_an_editable_installs_core_is_ignored_by_git():
    import shutil
    import sysconfig
    source = os.environ.get("SPHGRID_SOURCE_DIR")
    if source is None or shutil.which("git") is None or not os.path.exists(os.path.join(source, ".git")):
        pytest.skip("needs git and SPHGRID_SOURCE_DIR naming a git checkout")
    # Where pip install -e . puts the core: beside the package's sources.
    core = "python/sphgrid/_sphgrid" + sysconfig.get_config_var("EXT_SUFFIX")
    done = subprocess.run(["git", "-C", source, "check-ignore", "-q", "--no-index", core])
    assert done.returncode == 0, f"{core} would show as untracked after an editable install"


def test_an_interpreter_without_numpy_is_told_so_at_import():
    child = "import sys; sys.modules['numpy'] = None\ntry:\n    import sphgrid\nexcept ImportError as e:\n    print(e)\n"
    done = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True, check=True)
    assert "sphgrid needs numpy" in done.stdout and sys.executable in done.stdout


def test_an_interrupted_import_of_numpy_is_the_interrupt_itself():
    # Ctrl-C while the module imports numpy is KeyboardInterrupt, not a missing numpy.
    child = ("import sys\n"
             "class Interrupting:\n"
             "    def find_spec(self, name, path, target=None):\n"
             "        if name == 'numpy':\n"
             "            raise KeyboardInterrupt\n"
             "sys.meta_path.insert(0, Interrupting())\n"
             "try:\n"
             "    import sphgrid\n"
             "except KeyboardInterrupt:\n"
             "    print('interrupted')\n"
             "except ImportError as e:\n"
             "    print('ImportError:', e)\n")
    done = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True, check=True)
    assert done.stdout == "interrupted\n", done.stdout


def test_signatures_are_real_and_the_stub_gives_them():
    import ast
    stub = pathlib.Path(sphgrid.__file__).with_name("__init__.pyi")
    assert stub.with_name("py.typed").exists()
    functions = {node.name: [a.arg for a in node.args.args + node.args.kwonlyargs]
                 for node in ast.parse(stub.read_text()).body if isinstance(node, ast.FunctionDef)}
    exported = [name for name in sphgrid.__all__ if inspect.isfunction(getattr(sphgrid, name))]
    assert sorted(functions) == sorted(exported)
    for name, parameters in functions.items():
        assert list(inspect.signature(getattr(sphgrid, name)).parameters) == parameters, name
    manual = pydoc.render_doc(sphgrid, renderer=pydoc.plaintext)
    assert "read_grid_file(source, progress=None)" in manual and "PyCapsule" not in manual


def test_arrays_are_numpys_own_and_traced(tmp_path):
    path, _ = tool_file(13, tmp_path)
    tracemalloc = pytest.importorskip("tracemalloc")
    tracemalloc.start()
    try:
        for make in (lambda: [sphgrid.points(13), sphgrid.quadrature_weights(13)],
                     lambda: list(sphgrid.read_grid_file(path)),
                     lambda: list(sphgrid.read_grid_file(io.BytesIO(pathlib.Path(path).read_bytes())))):
            before = tracemalloc.get_traced_memory()[0]
            arrays = make()
            assert tracemalloc.get_traced_memory()[0] - before >= sum(a.nbytes for a in arrays)
            for array in arrays:
                assert array.base is None and array.flags.owndata and array.flags.writeable
                array.resize(array.size + 1, refcheck=False)
            del arrays, array
    finally:
        tracemalloc.stop()


def test_a_read_stopped_at_its_first_block_touches_no_more_memory(tmp_path):
    # B = 1024: 128 MiB of arrays. The progress callable raises at its first
    # call, after the first block: the arrays' untouched pages cost nothing.
    path, _ = tool_file(1024, tmp_path)
    child = ("import resource, sys, sphgrid\n"
             "def stop(done, total): raise KeyboardInterrupt\n"
             "before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss\n"
             "try:\n"
             "    sphgrid.read_grid_file(sys.argv[1], progress=stop)\n"
             "except KeyboardInterrupt:\n"
             "    print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before)\n")
    done = subprocess.run([sys.executable, "-c", child, path], capture_output=True, text=True, check=True)
    growth_mib = int(done.stdout) / 1024
    assert growth_mib < 16, f"peak RSS grew by {growth_mib:.1f} MiB for a read stopped at its first block"


def test_write_to_file_objects_gives_the_tools_bytes(tmp_path):
    _, expected = tool_file(150, tmp_path)
    buffer = io.BytesIO(b"kept ")
    buffer.seek(0, io.SEEK_END)
    sphgrid.write_grid_file(150, buffer)
    assert first_difference(b"kept " + expected, buffer.getvalue()) is None
    with gzip.open(tmp_path / "g.gz", "wb") as packed:
        sphgrid.write_grid_file(150, packed)
    assert first_difference(expected, gzip.decompress((tmp_path / "g.gz").read_bytes())) is None

    class Refusing(io.RawIOBase):
        def writable(self):
            return True

        def write(self, data):
            raise BrokenPipeError(32, "Broken pipe")

    with pytest.raises(BrokenPipeError):
        sphgrid.write_grid_file(2, Refusing())


def test_a_file_objects_own_exception_comes_through(tmp_path):
    path, text = tool_file(64, tmp_path)

    class Failing(io.RawIOBase):
        def __init__(self):
            self.left = len(text) // 2

        def readable(self):
            return True

        def readinto(self, buffer):
            if self.left <= 0:
                raise ConnectionResetError(104, "Connection reset by peer")
            n = min(len(buffer), self.left, 4096)
            self.left -= n
            buffer[:n] = text[len(text) // 2 - self.left - n:len(text) // 2 - self.left]
            return n

    with pytest.raises(ConnectionResetError):
        sphgrid.read_grid_file(Failing())


def harmonics_by_scipy(B):
    special = pytest.importorskip("scipy.special")
    theta, phi = np.meshgrid(sphgrid.polar_angles(B), sphgrid.azimuths(B), indexing="ij")
    # scipy's sph_harm takes the azimuth before the polar angle.
    return {(l, m): special.sph_harm(m, l, phi, theta) for l in range(2 * B) for m in range(-l, l + 1)}


@pytest.mark.parametrize("B", [1, 2, 5])
def test_integrate_is_exact_for_every_harmonic_of_degree_below_2B(B):
    harmonics = harmonics_by_scipy(B)
    integrals = sphgrid.integrate(np.stack(list(harmonics.values())))
    for (l, m), integral in zip(harmonics, integrals):
        assert abs(integral - (math.sqrt(4 * math.pi) if l == 0 else 0)) < 1e-13, (l, m)
    z = sphgrid.points(B)[..., 2]
    # Degree 2B is beyond the rule: z**(2B) is integrated with an error.
    assert abs(sphgrid.integrate(z ** (2 * B)) - 4 * math.pi / (2 * B + 1)) > 1e-6


@pytest.mark.parametrize("shape", [(3,), (4, 6), (5, 5), (2, 3, 3), (46342, 46342), (2, 2 * 10**6, 2 * 10**6)])
def test_integrate_refuses_what_is_not_a_grid(shape):
    # A broadcast view: the largest shapes cost no memory. The message names the shape
    # given, never a B the caller did not give.
    with pytest.raises(ValueError, match=re.escape(f"from 0 to 46340, not shape {shape}")) as raised:
        sphgrid.integrate(np.broadcast_to(np.ones(1), shape))
    assert "B must be" not in str(raised.value)


WIDE_SUMS = [  # (samples, integral): each wraps or overflows if summed in its own type
    (np.full((128, 128), 10**17, np.int64), 4 * math.pi * 1e17),
    (np.full((128, 128), 2**63, np.uint64), 4 * math.pi * 2.0**63),
    (np.full((1024, 1024), 100, np.float16), 4 * math.pi * 100),
    (np.full((8, 8), 3e38, np.float32), 4 * math.pi * float(np.float32(3e38))),
    (np.full((2, 4, 4), 200, np.uint8), np.full(2, 4 * math.pi * 200)),
    (np.full((4, 4), 1e308 + 1e308j), complex(math.inf, math.inf)),
    (np.full((4, 4), 1e308 + 1j, np.complex128), complex(math.inf, 4 * math.pi)),
    (np.full((8, 8), 3e38 - 3e38j, np.complex64), 4 * math.pi * complex(np.float32(3e38), -np.float32(3e38))),
]


@pytest.mark.parametrize("samples, integral", WIDE_SUMS, ids=lambda v: str(getattr(v, "dtype", "")))
def test_integrate_sums_in_double_precision_whatever_the_samples_type(samples, integral):
    # Each part follows the sum of w[i] (pi / B) values[i, j] on its own: an overflow in one
    # part never makes a nan of the other.
    with np.errstate(over="ignore", invalid="ignore"):  # the overflowing sums are meant
        got = sphgrid.integrate(samples)
        assert got.dtype == (np.complex128 if samples.dtype.kind == "c" else np.float64), got.dtype
        assert np.shape(got) == samples.shape[:-2]
        np.testing.assert_allclose(got, integral, rtol=1e-12)


NOT_SAMPLES = [  # (call, error, message)
    (lambda: sphgrid.integrate(None), TypeError, "^values must be numeric, not None$"),
    (lambda: sphgrid.integrate([["a"]]), TypeError, "^values must be numeric, not a list, as an array of dtype <U1$"),
    (lambda: sphgrid.integrate(np.full((4, 4), "a")), TypeError, "^values must be numeric, not an array of dtype <U1$"),
    (lambda: sphgrid.integrate(np.ma.ones((4, 4))), TypeError, "^values must not be a masked array"),
    (lambda: sphgrid.analyse(np.ma.ones((4, 4))), TypeError, "^values must not be a masked array"),
    (lambda: sphgrid.synthesise(np.ma.ones(4), 2), TypeError, "^alm must not be a masked array"),
]


@pytest.mark.parametrize("call, error, message", NOT_SAMPLES)
def test_strings_and_masked_arrays_are_refused_with_a_type_error(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_weights_are_right_or_a_memory_error_under_any_memory_limit():
    child = ("import resource, sys, numpy as np, sphgrid\n"
             "good = sphgrid.quadrature_weights(23170)\n"
             "size = next(int(l.split()[1]) for l in open('/proc/self/status') if l.startswith('VmSize:')) * 1024\n"
             "refused = 0\n"
             "for extra in range(0, 12 << 20, 1 << 19):\n"
             "    resource.setrlimit(resource.RLIMIT_AS, (size + extra, resource.RLIM_INFINITY))\n"
             "    try:\n"
             "        w = sphgrid.quadrature_weights(23170)\n"
             "    except MemoryError:\n"
             "        refused += 1\n"
             "        continue\n"
             "    finally:\n"
             "        resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))\n"
             "    assert np.array_equal(w, good), (extra, float(w.sum()))\n"
             "print(refused)\n")
    done = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr[-2000:]
    assert int(done.stdout) > 0, "no limit was low enough to refuse"


def test_ctrl_c_during_a_blocked_open_raises_and_other_signals_retry(tmp_path):
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    script = ("import signal, sys, sphgrid\n"
              "signal.signal(signal.SIGUSR1, lambda *_: print('usr1', flush=True))\n"
              "print('ready', flush=True)\n"
              "try:\n"
              "    sphgrid.read_grid_file(sys.argv[1])\n"
              "except KeyboardInterrupt:\n"
              "    sys.exit(42)\n")
    child = subprocess.Popen([sys.executable, "-c", script, str(fifo)], stdout=subprocess.PIPE, text=True)
    assert child.stdout.readline() == "ready\n"
    time.sleep(0.2)  # into the open, which waits for a writer
    child.send_signal(signal.SIGUSR1)
    assert child.stdout.readline() == "usr1\n"
    child.send_signal(signal.SIGINT)
    assert child.wait(timeout=60) == 42


@pytest.mark.parametrize("signal_sent, status", [(signal.SIGUSR1, 0), (signal.SIGINT, 42)])
def test_a_signal_during_a_blocked_read_retries_or_raises(signal_sent, status, tmp_path):
    # The reader waits in read(2) for the rest of a FIFO: a signal whose handler returns
    # lets the read go on, no byte lost; Ctrl-C raises KeyboardInterrupt.
    path, text = tool_file(13, tmp_path)
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    # The child says when its handler is in place, so that no signal comes before it.
    script = ("import signal, sys, numpy as np, sphgrid\n"
              "signal.signal(signal.SIGUSR1, lambda *_: print('usr1', flush=True))\n"
              "try:\n"
              "    print('ready', flush=True)\n"
              "    points, angles = sphgrid.read_grid_file(sys.argv[1])\n"
              "except KeyboardInterrupt:\n"
              "    sys.exit(42)\n"
              "expected, _ = sphgrid.read_grid_file(sys.argv[2])\n"
              "sys.exit(0 if np.array_equal(points, expected) else 1)\n")
    child = subprocess.Popen([sys.executable, "-c", script, str(fifo), path], stdout=subprocess.PIPE, text=True)
    # Read and write: the open cannot wait for the child, nor a write for a child gone.
    writer = os.open(fifo, os.O_RDWR)
    try:
        assert child.stdout.readline() == "ready\n"
        os.write(writer, text[:len(text) // 2])
        time.sleep(0.2)  # the child parses the half and waits for the rest
        child.send_signal(signal_sent)
        if signal_sent == signal.SIGUSR1:
            heard, _, _ = select.select([child.stdout], [], [], 10)
            assert heard and child.stdout.readline() == "usr1\n"
            time.sleep(0.1)
            assert child.poll() is None, "the read did not go on after the signal's handler returned"
            os.write(writer, text[len(text) // 2:])
    finally:
        os.close(writer)
    assert child.wait(timeout=60) == status


class Keeping:
    """A file object that keeps what write() is given and takes at most `most` bytes a call,
    raising Refused at call `fail_at` (from 1), when given."""

    class Refused(Exception):
        pass

    def __init__(self, most=None, fail_at=None):
        self.parts, self.calls, self.most, self.fail_at = [], 0, most, fail_at

    def write(self, data):
        self.calls += 1
        if self.calls == self.fail_at:
            raise Keeping.Refused(self.calls)
        taken = len(data) if self.most is None else min(len(data), self.most)
        self.parts.append(data[:taken] if self.most is not None else data)
        return taken


@pytest.mark.parametrize("most", [None, 100_000, 7])
def test_a_writer_that_keeps_what_it_is_given_gets_the_tools_bytes(most, tmp_path):
    B = 150 if most != 7 else 5  # 7 bytes a call: a small file
    _, expected = tool_file(B, tmp_path)
    kept = Keeping(most)
    sphgrid.write_grid_file(B, kept)
    assert first_difference(expected, b"".join(bytes(part) for part in kept.parts)) is None


@pytest.mark.parametrize("fail_at", [1, 2, 3])
def test_a_writers_first_failure_stops_the_write_and_comes_through(fail_at):
    failing = Keeping(fail_at=fail_at)
    with pytest.raises(Keeping.Refused):
        sphgrid.write_grid_file(150, failing)  # about 3 MiB: several calls
    assert failing.calls == fail_at, "write() was called again after it raised"


def pipe_holds(read_end, at_least, timeout=30):
    """Waits until the pipe holds at_least unread bytes: its writer then waits."""
    import fcntl
    import termios
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        held = fcntl.ioctl(read_end, termios.FIONREAD, b"\0\0\0\0")
        if int.from_bytes(held, sys.byteorder) >= at_least:
            return True
        time.sleep(0.01)
    return False


WRITE_TARGETS = {  # how the child writes into descriptor W
    "path": "'/dev/fd/' + str(W)",
    "open()": "os.fdopen(W, 'wb')",
    "unbuffered open()": "os.fdopen(W, 'wb', buffering=0)",
}


@pytest.mark.parametrize("target", WRITE_TARGETS)
@pytest.mark.parametrize("signal_sent, status", [(signal.SIGUSR1, 0), (signal.SIGINT, 42)])
def test_a_signal_during_a_blocked_write_into_a_pipe_retries_or_raises(target, signal_sent, status, tmp_path):
    # The child's write waits on a full pipe: a signal whose handler returns lets it go on
    # with no byte lost or doubled; Ctrl-C raises KeyboardInterrupt at once.
    _, expected = tool_file(150, tmp_path)
    read_end, write_end = os.pipe()
    script = ("import os, signal, sys, sphgrid\n"
              "signal.signal(signal.SIGUSR1, lambda *_: None)\n"
              f"W = {write_end}\n"
              "try:\n"
              f"    sphgrid.write_grid_file(150, {WRITE_TARGETS[target]})\n"
              "except KeyboardInterrupt:\n"
              "    sys.exit(42)\n")
    child = subprocess.Popen([sys.executable, "-c", script], pass_fds=(write_end,))
    os.close(write_end)
    try:
        assert pipe_holds(read_end, 65536), "the child never filled the pipe"
        time.sleep(0.1)
        child.send_signal(signal_sent)
        if signal_sent == signal.SIGINT:
            assert child.wait(timeout=30) == status
        else:
            with os.fdopen(read_end, "rb") as reader:
                read_end = None
                got = reader.read()
            assert child.wait(timeout=30) == status
            assert first_difference(expected, got) is None
    finally:
        if read_end is not None:
            os.close(read_end)
        if child.poll() is None:
            child.kill()
            child.wait()


READ_SOURCES = {  # how the child reads from descriptor R, whose writer stays open
    "path": "'/dev/fd/' + str(R)",
    "open()": "os.fdopen(R, 'rb')",
    "socket makefile()": "socket.socket(fileno=R).makefile('rb')",
}


@pytest.mark.parametrize("source", READ_SOURCES)
def test_ctrl_c_during_a_blocked_read_of_a_pipe_or_socket_raises(source):
    import socket
    ours, theirs = socket.socketpair() if source.startswith("socket") else (None, None)
    if ours is None:
        read_end, write_end = os.pipe()
    else:
        read_end, write_end = theirs.detach(), ours.detach()
    script = ("import os, socket, sys, sphgrid\n"
              f"R = {read_end}\n"
              "print('ready', flush=True)\n"
              "try:\n"
              f"    sphgrid.read_grid_file({READ_SOURCES[source]})\n"
              "except KeyboardInterrupt:\n"
              "    sys.exit(42)\n")
    child = subprocess.Popen([sys.executable, "-c", script], pass_fds=(read_end,), stdout=subprocess.PIPE, text=True)
    os.close(read_end)
    try:
        os.write(write_end, b"1\n4\n0.000000 0.000000 1.000000\n")
        assert child.stdout.readline() == "ready\n"
        time.sleep(0.3)  # into the read that waits for the rest
        child.send_signal(signal.SIGINT)
        assert child.wait(timeout=30) == 42
    finally:
        os.close(write_end)
        if child.poll() is None:
            child.kill()
            child.wait()


def test_a_file_object_tied_to_its_thread_is_read_in_the_callers_thread(tmp_path):
    import sqlite3
    path, text = tool_file(13, tmp_path)
    with contextlib.closing(sqlite3.connect(":memory:")) as db:
        db.execute("create table grids (data blob)")
        db.execute("insert into grids values (?)", (text,))
        with db.blobopen("grids", "data", 1, readonly=True) as blob:
            points, angles = sphgrid.read_grid_file(blob)
    expected = sphgrid.read_grid_file(path)
    assert np.array_equal(points, expected[0]) and np.array_equal(angles, expected[1])


def test_a_gz_path_is_written_through_gzip_and_read_back(tmp_path):
    _, expected = tool_file(150, tmp_path)
    target = tmp_path / "grid.txt.gz"
    target.write_bytes(b"an older file")
    seen = []
    sphgrid.write_grid_file(150, target, progress=lambda done, total: seen.append((done, total)))
    assert first_difference(expected, gzip.decompress(target.read_bytes())) is None
    assert seen[-1] == (len(expected), len(expected))  # the grid's bytes, not the compressed ones
    points, _ = sphgrid.read_grid_file(target)
    assert np.array_equal(points, sphgrid.read_grid_file(io.BytesIO(expected))[0])


@pytest.mark.parametrize("content, reason", [(b"1\n2\n", "Not a gzipped file"),
                                             (gzip.compress(b"1\n2\n" * 1000, mtime=0)[:40], "ended before"),
                                             (gzip.compress(b"", mtime=0)[:10] + b"\x07" * 20, "invalid block type")],
                         ids=["plain text", "cut short", "corrupt"])
def test_a_gz_path_that_is_not_gzip_is_a_grid_file_error_naming_it(content, reason, tmp_path):
    path = tmp_path / "plain.gz"
    path.write_bytes(content)
    with pytest.raises(sphgrid.GridFileError, match=reason) as raised:
        sphgrid.read_grid_file(path)
    assert raised.value.filename == str(path) and str(raised.value).startswith(f"{path}: not a whole gzip file")


SECTION_NAMES = {"Parameters", "Returns", "Raises", "Examples"}


@pytest.mark.parametrize("name", [n for n in sphgrid.__all__ if inspect.isfunction(getattr(sphgrid, n))])
def test_docstrings_show_aligned_numpydoc_sections(name):
    lines = inspect.getdoc(getattr(sphgrid, name)).split("\n")
    assert not [line for line in lines if re.search(r'\)"|R"\(|\{[A-Z_]+\}', line)], "unexpanded text"
    headers = [n for n, line in enumerate(lines) if line.strip() in SECTION_NAMES]
    assert {"Parameters", "Examples"} <= {lines[n].strip() for n in headers}
    for n in headers:
        assert lines[n] == lines[n].strip() and lines[n + 1] == "-" * len(lines[n]), lines[n:n + 2]
        # Entries sit at column 0, their descriptions at column 4.
        body = lines[n + 2:next((m for m in headers if m > n), len(lines))]
        if lines[n] in ("Parameters", "Returns", "Raises"):
            assert all(not line or line[0] != " " or line.startswith("    ") and line[4] != " "
                       or line.startswith("        ") for line in body), body
            assert body[0] and body[0][0] != " ", body[0]


class Answering:
    """A file object whose readinto/read/write gives `answer` (a callable of what it was
    asked) once the real grid file's first `good` calls are done."""

    def __init__(self, method, answer, data=b"", good=0):
        self.method, self.answer, self.data, self.good, self.calls = method, answer, data, good, 0
        setattr(self, method, getattr(self, "_" + method))

    def _readinto(self, buffer):
        self.calls += 1
        if self.calls > self.good:
            return self.answer(len(buffer))
        n = min(len(buffer), len(self.data))
        buffer[:n], self.data = self.data[:n], self.data[n:]
        return n

    def _read(self, size):
        self.calls += 1
        return self.answer(size)

    def _write(self, data):
        self.calls += 1
        return self.answer(len(data)) if self.calls > self.good else len(data)


FILE_OBJECT_ANSWERS = [  # (method, answer to a call asking for n bytes, error, message)
    ("readinto", lambda n: -1, OSError, r"readinto\(\) returned invalid length -1 \(should have been between 0 and"),
    ("readinto", lambda n: n + 1, OSError, r"readinto\(\) returned invalid length \d+ \(should"),
    ("readinto", lambda n: "x", TypeError, r"readinto\(\) must return an int, not str$"),
    ("readinto", lambda n: None, BlockingIOError, r"readinto\(\) returned None .*needs a blocking file object"),
    ("read", lambda n: "x", TypeError, r"read\(\) must return bytes, not str$"),
    ("read", lambda n: None, BlockingIOError, r"read\(\) returned None .*needs a blocking file object"),
    ("read", lambda n: b"1" * (n + 1), OSError, r"read\(\) returned invalid length"),
    ("write", lambda n: -1, OSError, r"write\(\) returned invalid length -1 \(should have been between 1 and"),
    ("write", lambda n: 0, OSError, r"write\(\) returned invalid length 0"),
    ("write", lambda n: n + 1, OSError, r"write\(\) returned invalid length"),
    ("write", lambda n: "x", TypeError, r"write\(\) must return an int, not str$"),
    ("write", lambda n: None, BlockingIOError, r"write\(\) returned None .*needs a blocking file object"),
]


class RawAnswering(Answering, io.RawIOBase):
    """Answering as a raw stream, whose write() returning None means it would block."""


@pytest.mark.parametrize("good", [0, 1])
@pytest.mark.parametrize("method, answer, error, message", FILE_OBJECT_ANSWERS)
def test_a_file_object_that_answers_wrongly_is_told_so_in_ios_words(method, answer, error, message, good, tmp_path):
    _, text = tool_file(150, tmp_path)
    kind = RawAnswering if method == "write" and answer(1) is None else Answering
    file = kind(method, answer, text, good if method != "read" else 0)
    with pytest.raises(error, match=message) as raised:
        if method == "write":
            sphgrid.write_grid_file(150, file)
        else:
            sphgrid.read_grid_file(file)
    assert file.calls == (good if method != "read" else 0) + 1, "called again after a wrong answer"
    assert "pybind11" not in str(raised.value) and "C++" not in str(raised.value)
    if error is BlockingIOError and method == "write":
        assert raised.value.characters_written == (0 if good == 0 else 1 << 20)


class KeepingViews:
    """readinto() that keeps a slice of each buffer it is given, raising Refused after
    keeping the first when told to."""

    class Refused(Exception):
        pass

    def __init__(self, data, refuse=False):
        self.source, self.kept, self.refuse = io.BytesIO(data), [], refuse

    def readinto(self, buffer):
        self.kept.append(buffer[0:16])
        if self.refuse:
            raise self.Refused()
        return self.source.readinto(buffer)


@pytest.mark.parametrize("call", ["read_grid_file", "verify_grid_file"])
@pytest.mark.parametrize("refuse", [False, True])
def test_a_view_kept_past_readinto_stays_valid_and_ends_the_read(refuse, call, tmp_path):
    # The block it points into is never freed: reading or writing through it stays safe.
    _, text = tool_file(13, tmp_path)
    file = KeepingViews(text, refuse)
    with pytest.raises(KeepingViews.Refused if refuse else BufferError,
                       match="" if refuse else rf"readinto\(\) kept a view of the buffer.*{call} cannot go on"):
        getattr(sphgrid, call)(file)
    view = file.kept[0]
    if not refuse:
        assert bytes(view[:4]) == text[:4]
    view[:4] = b"abcd"
    assert bytes(view[:4]) == b"abcd"


class Sink:
    """A sink whose write() returns None, as shutil.copyfileobj, np.save and pickle.dump allow."""

    def __init__(self):
        self.parts = []

    def write(self, data):
        self.parts.append(bytes(data))


def test_a_sink_whose_write_returns_none_has_taken_everything(tmp_path):
    _, expected = tool_file(150, tmp_path)
    sink = Sink()
    sphgrid.write_grid_file(150, sink)
    assert first_difference(expected, b"".join(sink.parts)) is None
    # A raw stream's None stays "it would block": nothing was taken.
    with pytest.raises(BlockingIOError) as raised:
        sphgrid.write_grid_file(150, RawAnswering("write", lambda n: None))
    assert raised.value.characters_written == 0


def test_the_package_imports_and_runs_without_docstrings():
    # python -OO drops every docstring; the package must not need them.
    done = subprocess.run([sys.executable, "-OO", "-c", "import sphgrid; print(sphgrid.points(1).shape)"],
                          capture_output=True, text=True)
    assert done.returncode == 0 and done.stdout == "(2, 2, 3)\n", done.stderr[-2000:]


def test_read_takes_any_bytes_like_object():
    data = b"1\n2\n" + b"0.000000 0.000000 1.000000\n" * 4 + b"0.785398\n" * 4
    points, _ = sphgrid.read_grid_file(ReadOnlyAs(bytearray, data))
    assert points.shape == (2, 2, 3)


class ReadOnlyAs:
    """read() alone, answering with kind(bytes)."""

    def __init__(self, kind, data):
        self.kind, self.data = kind, data

    def read(self, size):
        piece, self.data = self.data[:size], self.data[size:]
        return self.kind(piece)


class HalfTaking:
    """A sink that takes half of what each write() gives it, and notes each argument's type."""

    def __init__(self):
        self.parts, self.types = [], set()

    def write(self, data):
        self.types.add(type(data))
        taken = max(1, len(data) // 2)
        self.parts.append(bytes(data[:taken]))
        return taken


def test_the_rest_of_a_partial_write_is_given_as_bytes(tmp_path):
    _, expected = tool_file(40, tmp_path)
    sink = HalfTaking()
    sphgrid.write_grid_file(40, sink)
    assert sink.types == {bytes}, f"write() was given {sink.types}"
    assert first_difference(expected, b"".join(sink.parts)) is None


@pytest.mark.parametrize("hidden, shown", [
    ("\u200b", "\\u200B"), ("\ufeff", "\\uFEFF"), ("\u206a", "\\u206A"), ("\u206f", "\\u206F"),
    ("\U000E0001", "\\U000E0001"), ("\U000E007F", "\\U000E007F"),
    ("\u00e9", "\u00e9"), ("\u2070", "\u2070"),  # printable: kept as the file's bytes
])
def test_characters_that_print_as_nothing_are_escaped_in_messages(hidden, shown):
    with pytest.raises(sphgrid.GridFileError) as raised:
        sphgrid.read_grid_file(io.BytesIO(f"1{hidden}\n".encode()))
    assert str(raised.value).endswith(f'found "1{shown}"'), str(raised.value)


def numpy_recipe():
    """The numpy-only reading recipe of docs/file-format.md, as its marked block holds it."""
    page = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "file-format.md")
    with open(page, encoding="utf-8") as text:
        after = text.read().split("<!-- ci: python-example-numpy-read -->", 1)[1]
    return after.split("```python\n", 1)[1].split("```", 1)[0]


@pytest.mark.parametrize("B", [0, 1, 3])
def test_the_numpy_recipe_reads_every_file_quietly(B, tmp_path):
    recipe = numpy_recipe()
    sphgrid.write_grid_file(B, tmp_path / "grid16.txt")
    namespace = {}
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        cwd = os.getcwd()
        os.chdir(tmp_path)
        try:
            exec(compile(recipe, "file-format.md", "exec"), namespace)
        finally:
            os.chdir(cwd)
    points, angles = sphgrid.read_grid_file(tmp_path / "grid16.txt")
    assert np.array_equal(namespace["points"], points) and np.array_equal(namespace["angles"], angles)


# A child reads a pipe that holds a fault while its writer stays open: a read that waits for
# more bytes never returns, and the parent's timeout fails the test instead of hanging.
FAULT_IN_A_PIPE = r"""
import os, socket, sys, sphgrid
kind, call, fifo = sys.argv[1:4]
text = b"1\n2\nGARBAGE"
if kind == "fifo path":
    keep = os.open(fifo, os.O_RDWR)  # a writer that stays
    os.write(keep, text)
    source = fifo
elif kind == "socket makefile":
    left, right = socket.socketpair()
    right.sendall(text)
    source = left.makefile("rb")
else:
    r, w = os.pipe()
    os.write(w, text)
    source = os.fdopen(r, "rb") if kind == "os.fdopen" else os.fdopen(r, "rb", buffering=0)
if call == "read":
    try:
        sphgrid.read_grid_file(source)
    except sphgrid.GridFileError as fault:
        print(repr((fault.lineno, fault.found)))
else:
    verification = sphgrid.verify_grid_file(source)
    print(repr((verification.line, verification.found)))
"""


@pytest.mark.parametrize("kind", ["fifo path", "os.fdopen", "unbuffered", "socket makefile"])
@pytest.mark.parametrize("call, told", [("read", (3, b"GARBAGE")), ("verify", (3, b"G"))])
def test_a_fault_in_a_pipe_is_told_from_the_bytes_already_there(kind, call, told, tmp_path):
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    child = subprocess.Popen([sys.executable, "-c", FAULT_IN_A_PIPE, kind, call, str(fifo)],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        out, err = child.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        child.kill()
        child.communicate()
        pytest.fail(f"{call} of a {kind} waited for more bytes after a fault it had already read")
    assert out == repr(told) + "\n", f"{call} of a {kind}: {out!r} {err}"
