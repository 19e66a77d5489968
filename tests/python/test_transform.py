# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The sphgrid developers
"""The transforms from Python: round trips, scipy's harmonics, healpy's layout, refusals,
NaN, Ctrl-C and the docstring examples."""
import doctest
import math

import numpy as np
import pytest

import sphgrid
from _interrupt import exit_code_after_ctrl_c
from _limits import count_refused_under_memory_limits


def random_alm(B, real, seed):
    rng = np.random.default_rng(seed)
    count = B * (B + 1) // 2 if real else B * B
    alm = (rng.normal(size=count) + 1j * rng.normal(size=count)) / math.sqrt(2)
    if real:
        alm[:B] = alm[:B].real  # m = 0 comes first in the real layout
    return alm


@pytest.mark.parametrize("B, real", [(16, False), (16, True), (256, False), (1024, True)])
def test_round_trip_recovers_unit_variance_coefficients(B, real):
    alm = random_alm(B, real, B)
    values = sphgrid.synthesise(alm, B, real=real)
    assert values.shape == (2 * B, 2 * B)
    assert values.dtype == (np.float64 if real else np.complex128)
    error = np.abs(sphgrid.analyse(values, real=real) - alm).max()
    assert error <= 1e-12, f"B = {B}: max error {error:.3g}"


def exact_nodes(B):
    N = 2 * B
    theta = (2 * np.arange(N) + 1) * np.pi / (4 * B)
    phi = 2 * np.pi * np.arange(N) / N
    return np.meshgrid(theta, phi, indexing="ij")


@pytest.mark.parametrize("l, m", [(0, 0), (1, -1), (5, 3), (40, -17), (99, 0), (99, 80), (90, 84), (84, -84), (90, 60)])
def test_harmonics_agree_with_scipy_below_m_85(l, m):
    special = pytest.importorskip("scipy.special", reason="scipy is not installed (Debian: python3-scipy)")
    B = 100
    alm = np.zeros(B * B, complex)
    alm[l * l + l + m] = 1
    theta, phi = exact_nodes(B)
    expected = special.sph_harm(m, l, phi, theta)
    found = sphgrid.synthesise(alm, B)
    # scipy's own values lose digits as m grows (about 2e-12 at m = 84).
    assert np.abs(found - expected).max() <= 1e-11 * max(1.0, np.abs(expected).max())


def test_real_layout_is_healpys():
    hp = pytest.importorskip("healpy", reason="healpy is not installed (Debian: python3-healpy)")
    B = 12
    L = B - 1
    for l in range(B):
        for m in range(l + 1):
            assert hp.Alm.getidx(L, l, m) == m * (2 * L + 1 - m) // 2 + l
    alm = random_alm(B, True, 5)
    cl = hp.alm2cl(alm)
    for l in range(B):
        ms = [m * (2 * L + 1 - m) // 2 + l for m in range(l + 1)]
        total = abs(alm[ms[0]]) ** 2 + 2 * sum(abs(alm[i]) ** 2 for i in ms[1:])
        assert math.isclose(cl[l], total / (2 * l + 1), rel_tol=1e-12)


def test_real_and_complex_forms_agree():
    B = 9
    real_alm = random_alm(B, True, 2)
    L = B - 1
    full = np.zeros(B * B, complex)
    for l in range(B):
        for m in range(l + 1):
            a = real_alm[m * (2 * L + 1 - m) // 2 + l]
            full[l * l + l + m] = a
            full[l * l + l - m] = (-1) ** m * np.conj(a)
    values = sphgrid.synthesise(full, B)
    assert np.abs(values.imag).max() < 1e-13
    np.testing.assert_allclose(sphgrid.synthesise(real_alm, B, real=True), values.real, atol=1e-13)
    np.testing.assert_allclose(sphgrid.analyse(values), full, atol=1e-13)


def test_analysis_of_other_input_is_the_quadrature():
    B = 5
    rng = np.random.default_rng(8)
    values = rng.normal(size=(10, 10))  # not band-limited
    w = sphgrid.quadrature_weights(B)
    theta, phi = exact_nodes(B)
    special = None
    try:
        import scipy.special as special
    except ImportError:
        pass
    alm = sphgrid.analyse(values)
    # a_00 is the plain weighted sum, whatever the input.
    assert abs(alm[0] - np.sum(w[:, None] * (np.pi / B) * values) / math.sqrt(4 * np.pi)) < 1e-14
    if special is not None:
        for l, m in [(3, 2), (4, -4)]:
            y = special.sph_harm(m, l, phi, theta)
            assert abs(alm[l * l + l + m] - np.sum(w[:, None] * (np.pi / B) * values * np.conj(y))) < 1e-13


BAD_SAMPLES = [
    ("not square", np.zeros((4, 6)), ValueError, r"shape \(\.\.\., N, N\).*not \(4, 6\)"),
    ("odd side", np.zeros((5, 5)), ValueError, "not \\(5, 5\\)"),
    ("one dimension", np.zeros(16), ValueError, "not \\(16,\\)"),
    ("empty", np.zeros((0, 0)), ValueError, "not \\(0, 0\\)"),
    ("too large", np.zeros((16386, 2)), ValueError, "1 <= B <= 8192"),
    ("strings", np.array([["a", "b"], ["c", "d"]]), TypeError, "must be numeric"),
    ("objects", [[None, 1], [2, 3]], TypeError, "must be numeric"),
]


@pytest.mark.parametrize("values, error, message", [c[1:] for c in BAD_SAMPLES], ids=[c[0] for c in BAD_SAMPLES])
def test_bad_samples_are_refused(values, error, message):
    with pytest.raises(error, match=message):
        sphgrid.analyse(values)


def test_bad_coefficients_and_band_limits_are_refused():
    with pytest.raises(TypeError, match="real=True needs real samples"):
        sphgrid.analyse(np.zeros((4, 4), complex), real=True)
    for B in (0, -1, 8193, 2 ** 70):
        with pytest.raises(ValueError, match=f"B must be an integer from 1 to 8192, not {B}$"):
            sphgrid.synthesise(np.zeros(4), B)
    for B in (2.0, "2", None):  # B is taken as operator.index takes it
        with pytest.raises(TypeError, match="cannot be interpreted as an integer"):
            sphgrid.synthesise(np.zeros(4), B)
    with pytest.raises(ValueError, match=r"alm must have shape \(\.\.\., 9\) for lmax = 2, mmax = 2 in the complex "
                                         r"layout, not \(6,\)"):
        sphgrid.synthesise(np.zeros(6), 3)
    with pytest.raises(ValueError, match=r"shape \(\.\.\., 6\) for lmax = 2, mmax = 2 in the real layout, not \(9,\)"):
        sphgrid.synthesise(np.zeros(9), 3, real=True)
    with pytest.raises(TypeError, match="must be numeric"):
        sphgrid.synthesise(np.array(["x"] * 4), 2)


@pytest.mark.parametrize("bad", [np.nan, np.inf, -np.inf])
def test_input_that_is_not_finite_is_a_value_error(bad):
    values = np.ones((8, 8))
    values[3, 5] = bad
    alm = np.zeros(16, complex)
    alm[5] = bad
    for call in (lambda: sphgrid.analyse(values, real=True), lambda: sphgrid.analyse(values.astype(complex)),
                 lambda: sphgrid.synthesise(alm, 4), lambda: sphgrid.synthesise(alm[:10], 4, real=True)):
        with pytest.raises(ValueError, match="NaN or an infinity"):
            call()


@pytest.mark.parametrize("dtype", [np.float32, np.complex64])
def test_a_nan_in_a_later_converted_map_leaves_out_as_it_was(dtype):
    # Converted batches go map by map: the refusal must still come first.
    values = np.ones((3, 8, 8), dtype=dtype)
    values[2, 7, 7] = np.nan
    alm = np.ones((3, 16), dtype=np.complex64 if dtype == np.complex64 else np.float32)
    alm[2, 15] = np.nan
    for call, out in ((lambda out: sphgrid.analyse(values, out=out), np.full((3, 16), 7 + 0j)),
                      (lambda out: sphgrid.synthesise(alm, 4, out=out), np.full((3, 8, 8), 7 + 0j))):
        with pytest.raises(ValueError, match="NaN or an infinity"):
            call(out)
        assert np.all(out == 7), "out was written before the refusal"


def test_band_limit_is_taken_as_operator_index_takes_it():
    alm = np.zeros(16, complex)
    assert sphgrid.synthesise(alm, np.int64(4)).shape == (8, 8)
    assert sphgrid.synthesise(alm, np.array(4, dtype=np.uint8)).shape == (8, 8)
    assert sphgrid.synthesise(np.zeros(1, complex), True).shape == (2, 2)


def test_inputs_of_other_dtypes_and_layouts_are_taken():
    B = 6
    alm = random_alm(B, False, 4)
    values = sphgrid.synthesise(list(alm), B)  # a list
    strided = np.asfortranarray(values)
    np.testing.assert_allclose(sphgrid.analyse(strided), alm, atol=1e-13)
    ints = np.ones((12, 12), dtype=np.int32)
    assert abs(sphgrid.analyse(ints, real=True)[0] - math.sqrt(4 * math.pi)) < 1e-13


def test_ctrl_c_stops_a_long_synthesis():
    # Four maps: one alone now ends about when the signal comes.
    setup = "alm = np.ones((4, 2048 * 2049 // 2), complex)\n"
    assert exit_code_after_ctrl_c(setup, "sphgrid.synthesise(alm, 2048, real=True)", timeout=60) == 42


def test_docstring_examples_run():
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE)
    for function in (sphgrid.analyse, sphgrid.synthesise):
        assert "Examples" in function.__doc__
        for test in doctest.DocTestFinder().find(function, function.__name__, globs={"sphgrid": sphgrid, "np": np}):
            runner.run(test)
    assert runner.tries >= 8 and runner.failures == 0


def test_transforms_are_right_or_a_plain_memory_error_under_any_memory_limit():
    # Each call under a tighter address-space limit: the right result, or a MemoryError in
    # Python's or numpy's words (never pybind11's, never a crash).
    setup = ("B = 256\n"
             "values = np.cos(np.arange(4 * B * B)).reshape(2 * B, 2 * B)\n"
             "calls = [lambda: sphgrid.analyse(values), lambda: sphgrid.analyse(values, real=True),\n"
             "         lambda: sphgrid.synthesise(np.ones(B * B), B)]\n")
    refused = count_refused_under_memory_limits(setup, range(0, 48 << 20, 1 << 20))
    assert refused == 3, "some call was never refused: no limit was low enough"


def test_real_is_taken_by_its_truth_value():
    values = np.ones((4, 4))
    np.testing.assert_array_equal(sphgrid.analyse(values, real="yes"), sphgrid.analyse(values, real=True))
    np.testing.assert_array_equal(sphgrid.analyse(values, real=0), sphgrid.analyse(values))
    assert sphgrid.synthesise(np.zeros(3), 2, real=np.True_).dtype == np.float64
    with pytest.raises(ValueError, match="truth value of an array"):
        sphgrid.analyse(values, real=np.array([True, False]))


def _same_bits(a, b):
    """The index of the first element whose bits differ, or None."""
    a, b = np.ascontiguousarray(a), np.ascontiguousarray(b)
    assert a.shape == b.shape and a.dtype == b.dtype
    words = a.dtype.itemsize // 8
    differ = np.flatnonzero((a.view(np.uint64) != b.view(np.uint64)).reshape(-1, words).any(axis=1))
    return None if differ.size == 0 else np.unravel_index(differ[0], a.shape)


@pytest.mark.parametrize("real", [True, False])
def test_every_worker_count_gives_the_same_bits(real):
    B = 45
    alm = random_alm(B, real, 3)
    values = sphgrid.synthesise(alm, B, real=real)
    back = sphgrid.analyse(values, real=real)
    for workers in (2, 3, 7, -1, -2):
        where = _same_bits(sphgrid.synthesise(alm, B, real=real, workers=workers), values)
        assert where is None, f"workers = {workers}: synthesis differs first at {where}"
        where = _same_bits(sphgrid.analyse(values, real=real, workers=workers), back)
        assert where is None, f"workers = {workers}: analysis differs first at {where}"


@pytest.mark.parametrize("workers, message", [(0, "must not be zero"), (-10 ** 6, "counts back past"),
                                              (2.0, "cannot be interpreted as an integer")])
def test_bad_worker_counts_are_refused(workers, message):
    with pytest.raises((ValueError, TypeError), match=message):
        sphgrid.analyse(np.ones((4, 4)), workers=workers)


def test_a_healpy_alm_of_lmax_10_synthesises_on_b_32_and_comes_back():
    hp = pytest.importorskip("healpy", reason="healpy is not installed (Debian: python3-healpy)")
    lmax, B = 10, 32
    rng = np.random.default_rng(8)
    cl = 1.0 / (1 + np.arange(lmax + 1)) ** 2
    alm = hp.synalm(cl, lmax=lmax)
    assert alm.size == hp.Alm.getsize(lmax)
    values = sphgrid.synthesise(alm, B, real=True, lmax=lmax)
    assert values.shape == (64, 64)
    back = sphgrid.analyse(values, real=True, lmax=lmax)
    assert np.abs(back - alm).max() < 1e-14
    np.testing.assert_allclose(hp.alm2cl(back), hp.alm2cl(alm), rtol=1e-12)
    # At a node, the sum of the harmonics of healpy's own index.
    special = pytest.importorskip("scipy.special", reason="scipy is not installed (Debian: python3-scipy)")
    theta, phi = sphgrid.exact_nodes(B)
    i, j = 5, 17
    expected = 0.0
    for l in range(lmax + 1):
        for m in range(l + 1):
            y = special.sph_harm(m, l, phi[j], theta[i])
            a = alm[hp.Alm.getidx(lmax, l, m)]
            expected += (a * y).real if m == 0 else 2 * (a * y).real
    assert abs(values[i, j] - expected) < 1e-13
    del rng


@pytest.mark.parametrize("lmax, mmax", [(10, 10), (10, 4), (0, 0), (31, 2)])
def test_lmax_and_mmax_give_healpys_sizes_and_round_trip(lmax, mmax):
    B = 32
    count = (mmax + 1) * (2 * lmax + 2 - mmax) // 2
    rng = np.random.default_rng(lmax * 100 + mmax)
    alm = rng.normal(size=count) + 1j * rng.normal(size=count)
    alm[:lmax + 1] = alm[:lmax + 1].real
    values = sphgrid.synthesise(alm, B, real=True, lmax=lmax, mmax=mmax)
    back = sphgrid.analyse(values, real=True, lmax=lmax, mmax=mmax)
    assert back.shape == (count,)
    assert np.abs(back - alm).max() < 1e-13
    complex_alm = sphgrid.analyse(values.astype(complex), lmax=lmax, mmax=mmax)
    assert complex_alm.shape == ((lmax + 1) ** 2,)


@pytest.mark.parametrize("call, message", [
    (lambda: sphgrid.analyse(np.ones((8, 8)), lmax=4), None),
    (lambda: sphgrid.analyse(np.ones((8, 8)), lmax=5), "lmax must be an integer from 0 to 3, not 5"),
    (lambda: sphgrid.analyse(np.ones((8, 8)), lmax=2, mmax=3), "mmax must be an integer from 0 to lmax = 2, not 3"),
    (lambda: sphgrid.synthesise(np.ones(4), 2, lmax=-1), "lmax must be an integer from 0 to 32767, not -1"),
])
def test_degrees_out_of_range_are_refused(call, message):
    if message is None:
        with pytest.raises(ValueError, match="lmax must be an integer from 0 to 3, not 4"):
            call()
        return
    with pytest.raises(ValueError, match=message):
        call()


def test_batches_are_each_map_alone_along_any_leading_axes():
    B = 12
    rng = np.random.default_rng(2)
    maps = rng.normal(size=(2, 4, 2 * B, 2 * B))
    alm = sphgrid.analyse(maps, real=True, workers=3)
    assert alm.shape == (2, 4, B * (B + 1) // 2)
    for index in np.ndindex(2, 4):
        np.testing.assert_allclose(alm[index], sphgrid.analyse(maps[index], real=True), rtol=0, atol=1e-15)
    again = sphgrid.synthesise(alm, B, real=True)
    assert again.shape == maps.shape
    for index in np.ndindex(2, 4):
        np.testing.assert_allclose(again[index], sphgrid.synthesise(alm[index], B, real=True), rtol=0, atol=1e-14)
    eight = np.stack([maps[0, 0]] * 8)
    assert sphgrid.analyse(eight, real=True).shape == (8, B * (B + 1) // 2)
    assert sphgrid.analyse(np.zeros((0, 2 * B, 2 * B)), real=True).shape == (0, B * (B + 1) // 2)


def test_float32_and_strided_input_gives_what_its_float64_copy_gives():
    B = 10
    rng = np.random.default_rng(5)
    maps = rng.normal(size=(3, 2 * B, 2 * B)).astype(np.float32)
    expected = sphgrid.analyse(maps.astype(np.float64), real=True)
    for variant in (maps, np.asfortranarray(maps), maps.transpose(0, 2, 1).copy().transpose(0, 2, 1),
                    np.repeat(maps, 2, axis=2)[:, :, ::2]):
        where = _same_bits(sphgrid.analyse(variant, real=True), expected)
        assert where is None, f"first difference at {where}"
    strided_alm = np.stack([expected, expected], axis=-1)[..., 0]
    where = _same_bits(sphgrid.synthesise(strided_alm, B, real=True), sphgrid.synthesise(expected, B, real=True))
    assert where is None, f"first difference at {where}"


def _views(maps):
    """Views of a (3, N, N) batch that numpy holds in other strides, by name."""
    N = maps.shape[-1]
    swapped = maps.astype(maps.dtype.newbyteorder())
    raw = np.zeros(maps.nbytes + maps.itemsize, np.uint8)
    unaligned = raw[1:1 + maps.nbytes].view(maps.dtype).reshape(maps.shape)
    unaligned[...] = maps
    record = np.zeros(maps.shape, [("pad", np.int8), ("value", maps.dtype)])
    record["value"] = maps
    return {"C order": maps, "Fortran order": np.asfortranarray(maps),
            "rows reversed": maps[:, ::-1].copy()[:, ::-1], "columns and maps reversed": maps[::-1, :, ::-1].copy()[::-1, :, ::-1],
            "maps last": np.moveaxis(np.moveaxis(maps, 0, -1).copy(), -1, 0),
            "every other column": np.repeat(maps, 2, axis=2)[:, :, ::2],
            "byte-swapped": swapped, "unaligned": unaligned, "a field of records": record["value"]}


@pytest.mark.parametrize("dtype", [np.float32, np.float64, np.complex64, np.complex128])
def test_every_view_gives_the_bits_of_its_c_ordered_double_copy(dtype):
    B = 9
    rng = np.random.default_rng(8)
    maps = rng.normal(size=(3, 2 * B, 2 * B)).astype(np.float32).astype(dtype)
    if np.dtype(dtype).kind == "c":
        maps = maps + 1j * rng.normal(size=maps.shape).astype(np.float32)
    real = np.dtype(dtype).kind == "f"
    double = maps.astype(np.float64 if real else np.complex128)
    for workers in (1, 3):
        expected = sphgrid.analyse(double, real=real, workers=workers)
        for name, view in _views(maps).items():
            where = _same_bits(sphgrid.analyse(view, real=real, workers=workers), expected)
            assert where is None, f"{name}, {workers} workers: first difference at {where}"
        wide = np.zeros((2, 4) + maps.shape[1:], maps.dtype)
        wide[:, :3] = maps
        where = _same_bits(sphgrid.analyse(wide[:, :3], real=real, workers=workers), np.stack([expected, expected]))
        assert where is None, f"leading axes of no one stride, {workers} workers: first difference at {where}"
    broadcast = np.broadcast_to(maps[1], (2, 3, 2 * B, 2 * B))
    where = _same_bits(sphgrid.analyse(broadcast, real=real), np.broadcast_to(expected[1], (2, 3, expected.shape[-1])))
    assert where is None, f"a broadcast batch: first difference at {where}"


def test_leading_axes_of_no_one_stride_are_checked_whole_before_any_write():
    B = 4
    wide = np.ones((2, 4, 8, 8), np.float32)
    wide[1, 2, 7, 7] = np.nan
    out = np.full((2, 3, 10), 7 + 0j)
    with pytest.raises(ValueError, match="NaN or an infinity"):
        sphgrid.analyse(wide[:, :3], real=True, out=out)
    assert np.all(out == 7), "out was written before the refusal"


def test_float32_and_fortran_maps_are_read_without_a_whole_copy():
    import tracemalloc
    B = 128
    rng = np.random.default_rng(3)
    maps = rng.normal(size=(2, 2 * B, 2 * B))
    copy_bytes = maps[0].nbytes  # one float64 map
    for name, samples in (("float32", maps.astype(np.float32)), ("Fortran order", np.asfortranarray(maps)),
                          ("complex64 maps last", np.moveaxis(np.moveaxis(maps.astype(np.complex64), 0, -1).copy(), -1, 0))):
        tracemalloc.start()
        try:
            alm = sphgrid.analyse(samples, real=samples.dtype.kind == "f")
            _, peak = tracemalloc.get_traced_memory()
        finally:
            tracemalloc.stop()
        beyond = peak - alm.nbytes
        assert beyond < copy_bytes / 4, f"{name}: {beyond} bytes besides the result, a map's float64 copy is {copy_bytes}"


def test_out_among_the_samples_is_refused():
    B = 4
    buffer = np.zeros((3, 8, 8), complex)
    with pytest.raises(ValueError, match="overlap"):
        sphgrid.analyse(buffer.real[:2], real=True, out=buffer[1].reshape(-1)[:20].reshape(2, 10))
    assert np.all(buffer == 0)


def test_out_is_filled_and_returned_and_checked_before_any_write():
    B = 6
    values = np.cos(np.arange(4 * B * B)).reshape(2 * B, 2 * B)
    out = np.empty(B * (B + 1) // 2, complex)
    assert sphgrid.analyse(values, real=True, out=out) is out
    np.testing.assert_array_equal(out, sphgrid.analyse(values, real=True))
    samples = np.empty((2 * B, 2 * B))
    assert sphgrid.synthesise(out, B, real=True, out=samples) is samples
    untouched = np.full(B * (B + 1) // 2, 7 + 0j)
    for bad, error, message in [(np.empty(3, complex), ValueError, r"out must have shape \(21,\), not \(3,\)"),
                                (np.empty(21), TypeError, "complex128"),
                                (np.empty((42,), complex)[::2], TypeError, "C-contiguous; this array is strided"),
                                ([0j] * 21, TypeError, "numpy array")]:
        with pytest.raises(error, match=message):
            sphgrid.analyse(values, real=True, out=bad)
    bad_values = values.copy()
    bad_values[1, 1] = np.nan
    with pytest.raises(ValueError, match="NaN"):
        sphgrid.analyse(bad_values, real=True, out=untouched)
    assert np.all(untouched == 7)


def test_out_read_only_is_named_as_such():
    B = 6
    values = np.cos(np.arange(4 * B * B)).reshape(2 * B, 2 * B)
    read_only = np.full(B * (B + 1) // 2, 7 + 0j)
    read_only.flags.writeable = False
    with pytest.raises(TypeError, match="out must be writeable; this array is read-only"):
        sphgrid.analyse(values, real=True, out=read_only)
    assert np.all(read_only == 7)


def test_complex_analysis_writes_zeros_above_mmax():
    # Every entry of the complex layout is written: orders |m| > mmax are zero,
    # whatever the out= buffer held, and without out= too.
    B, lmax, mmax = 8, 5, 2
    rng = np.random.default_rng(33)
    z = rng.normal(size=(2, 2 * B, 2 * B)) + 1j * rng.normal(size=(2, 2 * B, 2 * B))
    l = np.floor(np.sqrt(np.arange((lmax + 1) ** 2))).astype(int)
    m = np.arange((lmax + 1) ** 2) - l * l - l
    high = np.abs(m) > mmax
    for maps in (z[0], z):
        out = np.full(maps.shape[:-2] + ((lmax + 1) ** 2,), 7 + 7j)
        result = sphgrid.analyse(maps, lmax=lmax, mmax=mmax, out=out)
        bad = np.argwhere(result[..., high] != 0)
        assert bad.size == 0, f"orders above mmax not zero at {bad[0]}: m = {m[high][bad[0][-1]]}"
        full = sphgrid.analyse(maps, lmax=lmax)
        where = _same_bits(result[..., ~high], full[..., ~high])
        assert where is None, f"first difference from mmax = lmax at {where}"
        fresh = sphgrid.analyse(maps, lmax=lmax, mmax=mmax)
        assert np.all(fresh[..., high] == 0), "orders above mmax not zero without out="
    zero_out = np.full((lmax + 1) ** 2, 7 + 7j)
    sphgrid.analyse(np.zeros((2 * B, 2 * B), complex), lmax=lmax, mmax=mmax, out=zero_out)
    assert np.all(zero_out == 0), f"entries left at {np.flatnonzero(zero_out)}"


def test_exact_nodes_are_the_nearest_doubles():
    mpmath = pytest.importorskip("mpmath", reason="mpmath computes the exact angles")
    mpmath.mp.prec = 200
    # Every index at small B; at large B the indices a long double's two
    # roundings miss (145 * 2^k) and a spread of others.
    for B in (3, 64, 1000, 1024, 4096, 8192):
        theta, phi = sphgrid.exact_nodes(B)
        N = 2 * B
        sample = range(N) if B <= 1024 else sorted({*range(0, N, 97), *(145 << k for k in range(8) if 145 << k < N), 72, N - 1})
        for i in sample:
            exact_theta = float(mpmath.pi * (2 * i + 1) / (4 * B))
            assert theta[i] == exact_theta, f"B = {B}: theta[{i}] = {theta[i]!r}, nearest double {exact_theta!r}"
            exact_phi = float(mpmath.pi * i / B)
            assert phi[i] == exact_phi, f"B = {B}: phi[{i}] = {phi[i]!r}, nearest double {exact_phi!r}"


def test_exact_nodes_are_the_transforms_angles():
    for B in (1, 5, 64):
        theta, phi = sphgrid.exact_nodes(B)
        grid_theta, grid_phi = exact_nodes(B)  # rounded twice in doubles: within one unit
        np.testing.assert_array_max_ulp(theta, grid_theta[:, 0], maxulp=1)
        np.testing.assert_array_max_ulp(phi, grid_phi[0], maxulp=1)
        assert abs(theta[0] + theta[-1] - math.pi) <= math.ulp(math.pi)
    # Sampling at them is exact to rounding; the file's angles (pi to 15 digits) are not.
    B = 64
    theta, phi = sphgrid.exact_nodes(B)
    at_nodes = sphgrid.analyse(np.cos(theta)[:, None] * np.ones_like(phi), real=True)
    at_file = sphgrid.analyse(sphgrid.points(B)[..., 2], real=True)
    exact = np.zeros_like(at_nodes)
    exact[1] = math.sqrt(4 * math.pi / 3)
    assert np.abs(at_nodes - exact).max() < np.abs(at_file - exact).max()
    with pytest.raises(ValueError, match="B must be an integer from 1 to 8192"):
        sphgrid.exact_nodes(0)
