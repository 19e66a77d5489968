# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The sphgrid developers
"""Spin transforms, gradients and synthesis at points from Python: round trips, healpy's
alm2map_spin and alm2map_der1 at HEALPix centres, mpmath's derivatives, keywords, batches,
refusals, NaN, Ctrl-C and memory limits."""
import math

import numpy as np
import pytest

import sphgrid
from _interrupt import exit_code_after_ctrl_c
from _limits import count_refused_under_memory_limits


def random_pair(lmax, spin, seed, mmax=None):
    """E and B in healpy's layout: a_l0 real, l < spin zero."""
    mmax = lmax if mmax is None else mmax
    rng = np.random.default_rng(seed)
    count = (mmax + 1) * (2 * lmax + 2 - mmax) // 2
    alm = (rng.normal(size=(2, count)) + 1j * rng.normal(size=(2, count))) / math.sqrt(2)
    index = 0
    for m in range(mmax + 1):
        for l in range(m, lmax + 1):
            if m == 0:
                alm[:, index] = alm[:, index].real
            if l < spin:
                alm[:, index] = 0
            index += 1
    return alm


def healpy_or_skip():
    return pytest.importorskip("healpy", reason="healpy (python3-healpy) is the reference for the spin conventions")


def healpix_centres(healpy, nside):
    theta, phi = healpy.pix2ang(nside, np.arange(12 * nside * nside))
    return theta, phi


def first_difference(actual, expected, tolerance):
    """None, or where and by how much the arrays first differ beyond tolerance."""
    bad = np.argwhere(~(np.abs(np.asarray(actual) - np.asarray(expected)) <= tolerance))
    if len(bad) == 0:
        return None
    at = tuple(bad[0])
    return f"first difference at {at}: {actual[at]} vs {expected[at]}"


@pytest.mark.parametrize("spin, B", [(1, 9), (2, 64), (2, 256), (3, 33), (1, 128)])
def test_pair_round_trip_on_the_grid(spin, B):
    alm = random_pair(B - 1, spin, seed=B + spin)
    maps = sphgrid.synthesise(alm, B, real=True, spin=spin)
    assert maps.shape == (2, 2 * B, 2 * B) and maps.dtype == np.float64
    back = sphgrid.analyse(maps, real=True, spin=spin)
    assert first_difference(back, alm, 1e-12) is None, first_difference(back, alm, 1e-12)


@pytest.mark.parametrize("spin", [1, 2, 3])
def test_healpy_alm2map_spin_at_healpix_centres(spin):
    healpy = healpy_or_skip()
    lmax, nside = 255, 128
    alm = random_pair(lmax, spin, seed=spin)
    expected = np.array(healpy.alm2map_spin([alm[0], alm[1]], nside, spin, lmax))
    theta, phi = healpix_centres(healpy, nside)
    ours = sphgrid.synthesise_at(alm, theta, phi, spin=spin, workers=2)
    # healpy's own error reaches 1e-10 at the rings nearest the poles (where an exact sum
    # agrees with ours to 1e-13), so the bound is relative to the maps' scale.
    tolerance = 1e-10 * np.abs(expected).max() / 10
    assert first_difference(ours, expected, tolerance) is None, first_difference(ours, expected, tolerance)


def test_done_when_an_eb_pair_at_lmax_255_goes_to_qu_and_back_and_matches_healpy():
    healpy = healpy_or_skip()
    lmax = 255
    alm = random_pair(lmax, 2, seed=255)
    maps = sphgrid.synthesise(alm, lmax + 1, real=True, spin=2)
    back = sphgrid.analyse(maps, real=True, spin=2)
    assert first_difference(back, alm, 1e-12) is None, first_difference(back, alm, 1e-12)
    nside = 64
    theta, phi = healpix_centres(healpy, nside)
    expected = np.array(healpy.alm2map_spin([alm[0], alm[1]], nside, 2, lmax))
    ours = sphgrid.synthesise_at(alm, theta, phi, spin=2)
    tolerance = 1e-10 * np.abs(expected).max() / 10
    assert first_difference(ours, expected, tolerance) is None, first_difference(ours, expected, tolerance)


def wigner_d(mpmath, j, first, second, beta):
    """d^j_{first,second}(beta) through Jacobi polynomials, in mpmath's precision."""
    k, case = min((j + second, 0), (j - second, 1), (j + first, 2), (j - first, 3))
    a = first - second if case in (0, 3) else second - first
    sign = (-1) ** a if case in (0, 3) else 1
    b = 2 * j - 2 * k - a
    return (sign * mpmath.sqrt(mpmath.binomial(2 * j - k, k + a) / mpmath.binomial(k + b, b)) *
            mpmath.sin(beta / 2) ** a * mpmath.cos(beta / 2) ** b * mpmath.jacobi(k, a, b, mpmath.cos(beta)))


@pytest.mark.parametrize("spin", [1, 2])
def test_synthesis_at_points_near_the_poles_is_the_exact_sum(spin):
    mpmath = pytest.importorskip("mpmath", reason="mpmath gives the exact sums")
    mpmath.mp.dps = 25
    lmax = 40
    alm = random_pair(lmax, spin, seed=40 + spin)
    theta = np.array([1e-3, 0.02, math.pi - 0.004, 1.0])
    phi = np.array([0.3, 5.0, 1.7, 2.2])
    ours = sphgrid.synthesise_at(alm, theta, phi, spin=spin)
    for k in range(len(theta)):
        t, p = mpmath.mpf(theta[k]), mpmath.mpf(phi[k])
        total = mpmath.mpc(0)
        index = 0
        for m in range(lmax + 1):
            for l in range(m, lmax + 1):
                if l >= spin:
                    e, b = (mpmath.mpc(z.real, z.imag) for z in alm[:, index])
                    norm = (-1) ** spin * mpmath.sqrt((2 * l + 1) / (4 * mpmath.pi))
                    up = norm * wigner_d(mpmath, l, m, -spin, t) * mpmath.expj(m * p)
                    total -= (e + 1j * b) * up
                    if m > 0:
                        down = norm * wigner_d(mpmath, l, -m, -spin, t) * mpmath.expj(-m * p)
                        total -= (-1) ** m * (mpmath.conj(e) + 1j * mpmath.conj(b)) * down
                index += 1
        assert abs(ours[0, k] - float(total.real)) < 1e-12, (k, ours[0, k], total.real)
        assert abs(ours[1, k] - float(total.imag)) < 1e-12, (k, ours[1, k], total.imag)


def test_healpy_alm2map_der1_at_healpix_centres():
    healpy = healpy_or_skip()
    lmax, nside = 200, 64
    alm = random_pair(lmax, 0, seed=7)[0]
    values, d_theta, d_phi = healpy.alm2map_der1(alm, nside, lmax=lmax)
    theta, phi = healpix_centres(healpy, nside)
    ours = sphgrid.gradient_at(alm, theta, phi)
    # healpy's own error grows near the poles, where (1/sin theta) d/dphi is large.
    scale = np.abs(d_phi).max()
    assert first_difference(ours[0], d_theta, 1e-10 * scale) is None
    assert first_difference(ours[1], d_phi, 1e-10 * scale) is None
    assert first_difference(sphgrid.synthesise_at(alm, theta, phi), values, 1e-10) is None


@pytest.mark.parametrize("l, m", [(1, 0), (1, 1), (7, 3), (40, 17), (100, 0), (100, 1), (100, 64)])
def test_gradient_of_a_harmonic_at_any_point_is_mpmaths_derivative(l, m):
    mpmath = pytest.importorskip("mpmath", reason="mpmath gives the reference derivatives")
    mpmath.mp.dps = 30
    # The real field a Y_lm + conj(a) Y_l,-m (m > 0), or Y_l0, through the real layout.
    a = 0.6 - 0.8j if m else 1.0
    lmax = l
    alm = np.zeros((lmax + 1) * (lmax + 2) // 2, complex)
    alm[m * (2 * lmax + 1 - m) // 2 + l] = a
    points = [(0.3, 1.1), (1.2, 4.0), (2.9, 0.2), (math.pi / 2, 2.5)]
    theta = np.array([p[0] for p in points])
    phi = np.array([p[1] for p in points])

    def field(t, p):
        y = mpmath.spherharm(l, m, t, p)
        return y if m == 0 else 2 * mpmath.re(mpmath.mpc(a.real, a.imag) * y)

    ours = sphgrid.gradient_at(alm, theta, phi)
    for k, (t, p) in enumerate(points):
        d_theta = mpmath.diff(lambda x: mpmath.re(field(x, p)), t)
        d_phi = mpmath.diff(lambda x: mpmath.re(field(t, x)), p) / mpmath.sin(t)
        assert abs(ours[0, k] - float(d_theta)) < 1e-12, (k, ours[0, k], float(d_theta))
        assert abs(ours[1, k] - float(d_phi)) < 1e-12, (k, ours[1, k], float(d_phi))


def test_gradient_on_the_grid_is_the_gradient_at_its_nodes():
    B = 24
    alm = random_pair(B - 1, 0, seed=3)[0]
    grid = sphgrid.gradient(alm, B)
    nodes = sphgrid.points(B)
    theta = np.broadcast_to(((2 * np.arange(2 * B) + 1) * np.pi / (4 * B))[:, None], (2 * B, 2 * B))
    phi = np.broadcast_to(2 * np.pi * np.arange(2 * B) / (2 * B), (2 * B, 2 * B))
    assert nodes.shape[:2] == theta.shape
    at = sphgrid.gradient_at(alm, theta, phi)
    assert first_difference(grid, at, 1e-11) is None, first_difference(grid, at, 1e-11)


def test_spin_zero_through_the_spin_paths_is_the_scalar_transform():
    B = 32
    alm = random_pair(B - 1, 0, seed=5)
    # Spin 0 runs the scalar transform map by map (a batch of two maps agrees to rounding only).
    scalar = np.stack([sphgrid.synthesise(one, B, real=True) for one in alm])
    # spin=0 is the pair form, as the C++ calls and the docs have it: Q = -f_E, U = -f_B.
    through_spin = sphgrid.synthesise(alm, B, real=True, spin=0, lmax=B - 1)
    np.testing.assert_array_equal(through_spin, -scalar)
    back = sphgrid.analyse(through_spin, real=True, spin=0)
    np.testing.assert_array_equal(back, np.stack([sphgrid.analyse(one, real=True) for one in scalar]))
    theta, phi = np.meshgrid((2 * np.arange(2 * B) + 1) * np.pi / (4 * B), np.pi * np.arange(2 * B) / B,
                             indexing="ij")
    at = sphgrid.synthesise_at(alm[0], theta, phi)
    assert first_difference(at, scalar[0], 1e-15 * np.abs(scalar).max() * 8) is None
    pair_at = sphgrid.synthesise_at(alm, theta, phi, spin=0)
    assert pair_at.shape == (2,) + theta.shape
    assert first_difference(pair_at, -scalar, 1e-15 * np.abs(scalar).max() * 8) is None
    # One array is not a pair: refused rather than taken as something else.
    with pytest.raises(ValueError, match=r"\(\.\.\., 2, 528\)"):
        sphgrid.synthesise(alm[0], B, real=True, spin=0)
    with pytest.raises(ValueError, match="2, ncoeff"):
        sphgrid.synthesise_at(alm[0], theta, phi, spin=0)
    complex_alm = np.random.default_rng(1).normal(size=B * B) + 0j
    np.testing.assert_array_equal(sphgrid.synthesise(complex_alm, B, spin=0, lmax=B - 1),
                                  sphgrid.synthesise(complex_alm, B))


def test_spin_zero_with_lmax_or_workers_takes_one_real_map_as_the_scalar_functions_do():
    B, lmax = 20, 15
    alm = random_pair(lmax, 0, seed=21)[0]
    padded = np.zeros(B * (B + 1) // 2, complex)
    for m in range(lmax + 1):
        padded[m * (2 * B - 1 - m) // 2 + m:m * (2 * B - 1 - m) // 2 + lmax + 1] = \
            alm[m * (2 * lmax + 1 - m) // 2 + m:m * (2 * lmax + 1 - m) // 2 + lmax + 1]
    values = sphgrid.synthesise(alm, B, real=True, lmax=lmax)
    scalar = sphgrid.synthesise(padded, B, real=True)
    assert values.shape == (2 * B, 2 * B)
    assert first_difference(values, scalar, 1e-14 * np.abs(scalar).max()) is None
    assert first_difference(sphgrid.analyse(values, real=True, lmax=lmax, workers=2), alm, 1e-13) is None
    np.testing.assert_array_equal(sphgrid.synthesise(padded, B, real=True, workers=3), scalar)


def test_complex_form_round_trip_and_its_relation_to_the_pair():
    B, spin = 20, 2
    e, b = random_pair(B - 1, spin, seed=9)
    # a_lm = -(E + iB) for m >= 0, a_l,-m = -(-1)^m (conj E + i conj B).
    alm = np.zeros(B * B, complex)
    index = 0
    for m in range(B):
        for l in range(m, B):
            alm[l * l + l + m] = -(e[index] + 1j * b[index])
            alm[l * l + l - m] = -(-1) ** m * (np.conj(e[index]) + 1j * np.conj(b[index]))
            index += 1
    field = sphgrid.synthesise(alm, B, spin=spin)
    q, u = sphgrid.synthesise(np.array([e, b]), B, real=True, spin=spin)
    assert first_difference(field, q + 1j * u, 1e-13) is None
    assert first_difference(sphgrid.analyse(field, spin=spin), alm, 1e-12) is None


def test_lmax_mmax_workers_out_and_batches():
    B, spin, lmax, mmax = 40, 2, 30, 12
    alm = random_pair(lmax, spin, seed=11, mmax=mmax)
    batch = np.stack([alm, 2 * alm])
    maps = sphgrid.synthesise(batch, B, real=True, spin=spin, lmax=lmax, mmax=mmax, workers=3)
    assert maps.shape == (2, 2, 2 * B, 2 * B)
    np.testing.assert_array_equal(maps[0], sphgrid.synthesise(alm, B, real=True, spin=spin, lmax=lmax, mmax=mmax))
    out = np.empty((2, 2, alm.shape[1]), complex)
    back = sphgrid.analyse(maps, real=True, spin=spin, lmax=lmax, mmax=mmax, workers=2, out=out)
    assert back is out
    assert first_difference(back[1], 2 * alm, 1e-12) is None
    fresh = sphgrid.analyse(maps[0], real=True, spin=spin, lmax=lmax, mmax=mmax)
    assert fresh.flags.owndata and fresh.base is None


@pytest.mark.parametrize("call, error, message", [
    (lambda: sphgrid.synthesise(np.zeros((2, 9)), 4, real=True, spin=2), ValueError, "shape"),
    (lambda: sphgrid.synthesise(np.zeros(10), 4, real=True, spin=2), ValueError, "shape"),
    (lambda: sphgrid.analyse(np.zeros((8, 8)), real=True, spin=1), ValueError, "2, N, N"),
    (lambda: sphgrid.analyse(np.zeros((3, 8, 8)), real=True, spin=1), ValueError, "two maps"),
    (lambda: sphgrid.analyse(np.zeros((2, 8, 6)), real=True, spin=1), ValueError, "2, N, N"),
    (lambda: sphgrid.synthesise(np.zeros((2, 10)), 20000, real=True, spin=2), ValueError, "B must be"),
    (lambda: sphgrid.analyse(np.zeros((2, 8, 8)) + 0j, real=True, spin=1), TypeError, "real"),
    (lambda: sphgrid.synthesise(np.zeros((2, 10)), 4, real=True, spin=-1), ValueError, "spin"),
    (lambda: sphgrid.synthesise(np.zeros((2, 10)), 4, real=True, spin=1.5), TypeError, "spin"),
    (lambda: sphgrid.synthesise(np.zeros((2, 10)), 4, real=True, spin=2, lmax=4), ValueError, "lmax"),
    (lambda: sphgrid.synthesise(np.zeros((2, 10)), 4, real=True, spin=2, workers=0), ValueError, "workers"),
    (lambda: sphgrid.synthesise(np.zeros((2, 10)), 4, real=True, spin=2, out=np.zeros((2, 8, 8), np.float32)),
     ValueError, "out"),
    (lambda: sphgrid.synthesise(np.zeros((2, 10)), 4, real=True, spin=2, colour=1), TypeError, "colour"),
    (lambda: sphgrid.synthesise_at(np.zeros(10), [0.5], [0.1, 0.2]), ValueError, "same shape"),
    (lambda: sphgrid.synthesise_at(np.zeros(10), [3.5], [0.1]), ValueError, r"\[0, pi\]"),
    (lambda: sphgrid.synthesise_at(np.zeros(10), [-0.0001], [0.1]), ValueError, r"\[0, pi\]"),
    (lambda: sphgrid.synthesise_at(np.zeros(7), [0.5], [0.1]), ValueError, "lmax"),
    (lambda: sphgrid.synthesise_at(np.ma.zeros(10), [0.5], [0.1]), TypeError, "masked"),
    (lambda: sphgrid.gradient(np.array(["a"] * 10), 4), TypeError, "numeric"),
])
def test_refusals(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_refusals_from_the_transforms_name_their_fault():
    B = 4
    alm = random_pair(B - 1, 2, seed=4)
    with pytest.raises(ValueError, match="lmax or mmax is out of range"):
        sphgrid.synthesise(random_pair(B, 2, seed=4), B, real=True, spin=2, lmax=B)
    maps = np.zeros((2, 2 * B, 2 * B))
    inside = maps.reshape(-1)[:2 * 2 * alm.shape[1]].view(complex).reshape(alm.shape)
    with pytest.raises(ValueError, match="the input and output arrays overlap"):
        sphgrid.analyse(maps, real=True, spin=2, out=inside)


def test_workers_follow_the_scalar_rule():
    B = 8
    alm = random_pair(B - 1, 2, seed=6)
    one = sphgrid.synthesise(alm, B, real=True, spin=2)
    for workers in (300, -1):
        np.testing.assert_array_equal(sphgrid.synthesise(alm, B, real=True, spin=2, workers=workers), one,
                                      err_msg=f"workers={workers}")
    np.testing.assert_array_equal(sphgrid.synthesise_at(alm, [0.5], [1.0], spin=2, workers=300),
                                  sphgrid.synthesise_at(alm, [0.5], [1.0], spin=2))


@pytest.mark.parametrize("spin, theta, shape", [
    (None, 0.5, ()), (0, 0.5, (2,)), (2, 0.5, (2,)), (None, [0.5], (1,)), (2, [[0.5, 1.0]], (2, 1, 2)),
    ("gradient", 0.5, (2,)),
])
def test_output_shape_follows_theta(spin, theta, shape):
    alm = random_pair(7, 2, seed=8)
    field = alm[0] if spin in (None, "gradient") else alm
    if spin == "gradient":
        call = lambda t, p: sphgrid.gradient_at(field, t, p)  # noqa: E731
    else:
        call = lambda t, p: sphgrid.synthesise_at(field, t, p, spin=spin)  # noqa: E731
    values = call(theta, np.ones_like(theta) if np.ndim(theta) else 1.0)
    assert values.shape == shape
    one = call([0.5], [1.0])[..., 0]
    np.testing.assert_array_equal(values.reshape(one.shape + (-1,))[..., 0], one)


def test_points_take_batches_of_fields():
    alm = random_pair(9, 1, seed=10)
    theta, phi = np.array([0.2, 1.0, 2.5]), np.array([0.1, 4.0, 2.0])
    pairs = np.stack([alm, 3 * alm, -alm])
    values = sphgrid.synthesise_at(pairs, theta, phi, spin=1)
    assert values.shape == (3, 2, 3)
    scalars = sphgrid.synthesise_at(pairs[:, 0], theta, phi)
    gradients = sphgrid.gradient_at(pairs[:, 0], theta, phi)
    assert scalars.shape == (3, 3) and gradients.shape == (3, 2, 3)
    for k in range(3):
        np.testing.assert_array_equal(values[k], sphgrid.synthesise_at(pairs[k], theta, phi, spin=1), err_msg=f"entry {k}")
        np.testing.assert_array_equal(scalars[k], sphgrid.synthesise_at(pairs[k, 0], theta, phi), err_msg=f"entry {k}")
        np.testing.assert_array_equal(gradients[k], sphgrid.gradient_at(pairs[k, 0], theta, phi), err_msg=f"entry {k}")


def test_theta_of_pi_rounded_up_in_its_own_type_is_pi():
    alm = random_pair(7, 2, seed=12)
    at_pi = sphgrid.synthesise_at(alm, [np.pi], [0.3], spin=2)
    np.testing.assert_array_equal(sphgrid.synthesise_at(alm, np.array([np.pi], np.float32), [0.3], spin=2), at_pi)
    with pytest.raises(ValueError, match="not 3.2"):
        sphgrid.synthesise_at(alm, [0.5, 3.2], [0.3, 0.3], spin=2)
    with pytest.raises(ValueError, match=r"\[0, pi\]"):
        sphgrid.synthesise_at(alm, [np.nextafter(np.pi, 4)], [0.3], spin=2)


@pytest.mark.parametrize("where", ["alm", "maps", "theta", "phi"])
def test_nan_is_refused(where):
    alm = random_pair(7, 1, seed=1)
    maps = sphgrid.synthesise(alm, 8, real=True, spin=1)
    theta, phi = np.array([0.5, 1.0]), np.array([0.0, 2.0])
    if where == "alm":
        alm[1, 3] = np.nan
        call = lambda: sphgrid.synthesise(alm, 8, real=True, spin=1)
    elif where == "maps":
        maps[1, 2, 3] = np.inf
        call = lambda: sphgrid.analyse(maps, real=True, spin=1)
    else:
        (theta if where == "theta" else phi)[1] = np.nan
        call = lambda: sphgrid.synthesise_at(alm, theta, phi, spin=1)
    with pytest.raises(ValueError, match="NaN or an infinity"):
        call()


def test_spin_above_lmax_and_odd_band_limits():
    assert not sphgrid.synthesise(np.ones((2, 6)) + 0j, 3, real=True, spin=5).any()
    alm = random_pair(4, 3, seed=2)
    back = sphgrid.analyse(sphgrid.synthesise(alm, 5, real=True, spin=3), real=True, spin=3)
    assert first_difference(back, alm, 1e-13) is None


def test_ctrl_c_stops_a_long_spin_synthesis_and_a_synthesis_at_points():
    for call in ("sphgrid.synthesise(np.ones((2, 1536 * 1537 // 2)) + 0j, 1536, real=True, spin=2)",
                 "sphgrid.synthesise_at(np.ones(1024 * 1025 // 2) + 0j, np.linspace(0, 3, 1 << 20), "
                 "np.zeros(1 << 20))"):
        assert exit_code_after_ctrl_c("", call, timeout=120) == 42, call


def test_spin_calls_are_right_or_a_plain_memory_error_under_any_memory_limit():
    setup = ("B = 128\n"
             "alm = np.ones((2, B * (B + 1) // 2)) + 0j\n"
             "maps = sphgrid.synthesise(alm, B, real=True, spin=2)\n"
             "theta = np.linspace(0, 3, 5000)\n"
             "calls = [lambda: sphgrid.synthesise(alm, B, real=True, spin=2),\n"
             "         lambda: sphgrid.analyse(maps, real=True, spin=2),\n"
             "         lambda: sphgrid.synthesise_at(alm, theta, theta, spin=1)]\n")
    refused = count_refused_under_memory_limits(setup, range(-(8 << 20), 24 << 20, 1 << 19), trim=True)
    assert refused == 3, "some call was never refused: no limit was low enough"


def test_docstring_examples_run():
    import doctest
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE)
    for function in (sphgrid.gradient, sphgrid.gradient_at, sphgrid.synthesise_at):
        for test in doctest.DocTestFinder().find(function, function.__name__, globs={}):
            runner.run(test)
    assert runner.tries >= 10 and runner.failures == 0
