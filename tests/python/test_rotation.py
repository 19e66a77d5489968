# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The sphgrid developers
"""Rotations from Python: healpy's rotate_alm, the complex layout, maps rotated on the grid,
the SO(3) transforms, correlation of clean and noisy maps, refusals, NaN, Ctrl-C, workers,
numpy-owned outputs and the docstring examples."""
import doctest
import os
import signal
import subprocess
import sys
import time

import numpy as np
import pytest

import sphgrid


def random_real_alm(lmax, seed):
    rng = np.random.default_rng(seed)
    count = (lmax + 1) * (lmax + 2) // 2
    alm = (rng.normal(size=count) + 1j * rng.normal(size=count)) / np.sqrt(2)
    alm[:lmax + 1] = alm[:lmax + 1].real
    return alm


def complex_layout(real, lmax):
    out = np.zeros((lmax + 1) ** 2, complex)
    start = 0
    for m in range(lmax + 1):
        l = np.arange(m, lmax + 1)
        part = real[start:start + lmax + 1 - m]
        out[l * l + l + m] = part
        out[l * l + l - m] = (-1) ** m * np.conj(part)
        start += lmax + 1 - m
    return out


def rotation_distance(a, b):
    return np.arccos(np.clip((np.trace(sphgrid.rotation_matrix(*a).T @ sphgrid.rotation_matrix(*b)) - 1) / 2, -1, 1))


@pytest.mark.parametrize("angles, z_goes_to, x_goes_to", [
    ((0.0, 0.0, 0.0), (0, 0, 1), (1, 0, 0)),
    ((np.pi / 2, 0.0, 0.0), (0, 0, 1), (0, 1, 0)),          # alpha about z
    ((0.0, np.pi / 2, 0.0), (1, 0, 0), (0, 0, -1)),         # beta about y
    ((0.0, np.pi / 2, np.pi / 2), (0, 1, 0), (0, 0, -1)),   # then gamma about z
    ((np.pi / 2, np.pi / 2, 0.0), (1, 0, 0), (0, 1, 0)),    # alpha acts first
])
def test_rotation_matrix_turns_the_axes_in_order(angles, z_goes_to, x_goes_to):
    R = sphgrid.rotation_matrix(*angles)
    assert np.abs(R @ [0, 0, 1] - z_goes_to).max() < 1e-15 and np.abs(R @ [1, 0, 0] - x_goes_to).max() < 1e-15
    assert np.abs(R @ R.T - np.eye(3)).max() < 1e-15 and abs(np.linalg.det(R) - 1) < 1e-15


ANGLES = [(0.3, 1.1, 2.0), (5.9, 0.0, 1.2), (1.0, np.pi, 4.0), (-2.0, 2.5, -7.0), (0.0, 1e-9, 0.0)]


@pytest.mark.parametrize("angles", ANGLES)
def test_real_layout_is_healpys_rotate_alm(angles):
    hp = pytest.importorskip("healpy", reason="healpy is not installed (Debian: python3-healpy)")
    lmax = 96
    alm = random_real_alm(lmax, 3)
    expected = alm.copy()
    hp.rotate_alm(expected, *angles)
    found = sphgrid.rotate(alm, *angles, real=True)
    worst = np.argmax(np.abs(found - expected))
    assert abs(found[worst] - expected[worst]) < 1e-12, f"index {worst}: {found[worst]} vs healpy {expected[worst]}"


def test_complex_layout_commutes_with_the_real_relation():
    lmax = 50
    real = random_real_alm(lmax, 4)
    from_real = complex_layout(sphgrid.rotate(real, 1.0, 2.0, 3.0, real=True), lmax)
    from_complex = sphgrid.rotate(complex_layout(real, lmax), 1.0, 2.0, 3.0)
    assert np.abs(from_real - from_complex).max() < 1e-13


def test_a_rotated_map_is_the_map_at_the_rotated_points():
    # (R f)(w) = f(R^-1 w): the rotated map at the grid's points is f at R^-1 times them.
    B, lmax = 12, 11
    alm = random_real_alm(lmax, 5)
    angles = (0.7, 1.9, 2.8)
    rotated = sphgrid.synthesise(sphgrid.rotate(alm, *angles, real=True), B, real=True)
    points = sphgrid.points(B).reshape(-1, 3) @ sphgrid.rotation_matrix(*angles)  # rows are R^T w = R^-1 w
    theta = np.arccos(np.clip(points[:, 2], -1, 1))
    phi = np.arctan2(points[:, 1], points[:, 0])
    expected = np.zeros(len(points))
    scipy_special = pytest.importorskip("scipy.special", reason="scipy is not installed (Debian: python3-scipy)")
    harmonic = getattr(scipy_special, "sph_harm")
    start = 0
    for m in range(lmax + 1):
        for l in range(m, lmax + 1):
            y = harmonic(m, l, phi, theta)
            term = alm[start + l - m] * y
            expected += term.real if m == 0 else 2 * term.real
        start += lmax + 1 - m
    difference = np.abs(rotated.reshape(-1) - expected)
    assert difference.max() < 1e-11, f"point {np.argmax(difference)}: {difference.max():.3g}"


def test_inverse_batches_inplace_and_workers():
    lmax = 200
    rng = np.random.default_rng(6)
    batch = rng.normal(size=(3, (lmax + 1) ** 2)) + 1j * rng.normal(size=(3, (lmax + 1) ** 2))
    once = sphgrid.rotate(batch, 0.4, 2.2, 5.1)
    assert once.flags.owndata and once.shape == batch.shape and once.dtype == np.complex128
    for workers in (2, 5):
        assert np.array_equal(sphgrid.rotate(batch, 0.4, 2.2, 5.1, workers=workers), once)
    assert np.array_equal(sphgrid.rotate(batch[1], 0.4, 2.2, 5.1), once[1])
    back = sphgrid.rotate(once, -5.1, -2.2, -0.4)
    assert np.abs(back - batch).max() < 1e-12
    target = batch.copy()
    assert sphgrid.rotate(target, 0.4, 2.2, 5.1, inplace=True) is target
    assert np.array_equal(target, once)


@pytest.mark.parametrize("call, error", [
    (lambda: sphgrid.rotate(np.ones(8), 0, 0, 0), ValueError),                      # no layout's length
    (lambda: sphgrid.rotate(np.ones(9), 0, 0, 0, lmax=3), ValueError),              # lmax 2 by length
    (lambda: sphgrid.rotate(np.ones(9), 0, float("nan"), 0), ValueError),
    (lambda: sphgrid.rotate(np.array([1, np.inf, 0, 0]), 0, 0, 0), ValueError),
    (lambda: sphgrid.rotate(np.ones(4), 0, 0, 0, workers=0), ValueError),
    (lambda: sphgrid.rotate(np.ones(4), 0, 0, 0, inplace=True), ValueError),         # float64, not complex
    (lambda: sphgrid.rotate(np.array(["a"] * 4), 0, 0, 0), TypeError),
    (lambda: sphgrid.rotate(np.ma.masked_array(np.ones(4)), 0, 0, 0), TypeError),
    (lambda: sphgrid.wigner_d(4096, 0.1), ValueError),
    (lambda: sphgrid.wigner_d(3, 0.1, row=4), ValueError),
    (lambda: sphgrid.wigner_d(3, float("inf")), ValueError),
    (lambda: sphgrid.wigner_d(2.5, 0.1), TypeError),
    (lambda: sphgrid.so3_synthesise(np.ones(9), 2), ValueError),
    (lambda: sphgrid.so3_analyse(np.ones((4, 4, 2))), ValueError),
    (lambda: sphgrid.so3_synthesise(np.full(10, np.nan), 2), ValueError),
    (lambda: sphgrid.correlate(np.ones((4, 4)), np.ones((6, 6))), ValueError),
    (lambda: sphgrid.correlate(np.full((4, 4), np.nan), np.ones((4, 4))), ValueError),
    (lambda: sphgrid.correlate(np.ones((4, 4), complex), np.ones((4, 4), complex), real=True), ValueError),
    (lambda: sphgrid.so3_index(2, 3, 0), ValueError),
    (lambda: sphgrid.so3_index(2, 0, -3), ValueError),
    (lambda: sphgrid.so3_index(-1, 0, 0), ValueError),
    (lambda: sphgrid.wigner_d(3, "0.3"), TypeError),
    (lambda: sphgrid.wigner_d(3, 0.3j), TypeError),
    (lambda: sphgrid.wigner_d(3, 0.3, workers=0), ValueError),
    (lambda: sphgrid.rotate(np.ones(4), "0.1", 0, 0), TypeError),
    (lambda: sphgrid.rotation_matrix(float("nan"), 0, 0), ValueError),
    (lambda: sphgrid.rotation_matrix(0, float("inf"), 0), ValueError),
    (lambda: sphgrid.rotation_matrix(0, 0, "1"), TypeError),
])
def test_refusals(call, error):
    with pytest.raises(error):
        call()


def test_huge_angles_rotate_as_their_remainders_and_the_identity_is_exact():
    lmax = 60
    alm = np.random.default_rng(12).normal(size=(lmax + 1) ** 2) + 1j
    assert np.array_equal(sphgrid.rotate(alm, 0, 0, 0), alm)
    reduced = lambda t: np.arctan2(np.sin(t), np.cos(t))  # the C library reduces sin and cos exactly
    for angles in [(1e15, 0.3, 1e15), (1e300, -1e300, 2.0)]:
        difference = np.abs(sphgrid.rotate(alm, *angles) - sphgrid.rotate(alm, *map(reduced, angles)))
        assert difference.max() < 1e-12, f"angles {angles}: index {np.argmax(difference)}, {difference.max():.3g}"
    assert np.abs(sphgrid.wigner_d(50, 1e15) - sphgrid.wigner_d(50, reduced(1e15))).max() < 1e-13
    assert np.array_equal(sphgrid.wigner_d(40, 0.0), np.eye(81))


def test_wigner_d_workers_give_the_same_bits():
    d = sphgrid.wigner_d(300, 2.1)
    assert np.array_equal(sphgrid.wigner_d(300, 2.1, workers=4), d)
    assert np.array_equal(sphgrid.wigner_d(300, np.float32(2.1)), sphgrid.wigner_d(300, float(np.float32(2.1))))


def test_so3_round_trip_and_workers():
    B = 10
    rng = np.random.default_rng(7)
    count = B * (4 * B * B - 1) // 3
    c = rng.normal(size=count) + 1j * rng.normal(size=count)
    samples = sphgrid.so3_synthesise(c, B)
    assert samples.shape == (2 * B,) * 3 and samples.flags.owndata
    assert np.array_equal(sphgrid.so3_synthesise(c, B, workers=4), samples)
    assert np.abs(sphgrid.so3_analyse(samples, workers=3) - c).max() < 1e-12
    # One coefficient: the sample is D^l_mn at the sample's angles.
    l, m, n = 3, -2, 1
    one = np.zeros(count, complex)
    one[sphgrid.so3_index(l, m, n)] = 1
    j, i, k = 5, 13, 2
    alpha, beta, gamma = 2 * np.pi * j / (2 * B), (2 * i + 1) * np.pi / (4 * B), 2 * np.pi * k / (2 * B)
    expected = np.exp(-1j * m * gamma) * sphgrid.wigner_d(l, beta)[m + l, n + l] * np.exp(-1j * n * alpha)
    assert abs(sphgrid.so3_synthesise(one, B)[j, i, k] - expected) < 1e-14


@pytest.mark.parametrize("angles", [(4.1, 1.0, 0.9), (0.3, 0.0, 2.0), (2.0, np.pi, 0.5)])
def test_correlate_recovers_a_random_rotation_at_B64(angles):
    B = 64
    g_alm = random_real_alm(B - 1, 8)
    g = sphgrid.synthesise(g_alm, B, real=True)
    f = sphgrid.synthesise(sphgrid.rotate(g_alm, *angles, real=True), B, real=True)
    found, samples = sphgrid.correlate(f, g, workers=2)
    assert samples.shape == (2 * B,) * 3 and samples.dtype == np.float64 and samples.flags.owndata
    spacing = np.pi / (2 * B)
    assert rotation_distance(found, angles) < 0.1 * spacing, (found, angles)
    # The same from the coefficients, in either layout.
    assert rotation_distance(sphgrid.correlate(sphgrid.rotate(g_alm, *angles, real=True), g_alm,
                                               real=True)[0], angles) < 0.1 * spacing


def test_correlate_matches_two_noisy_maps():
    B = 32
    g_alm = random_real_alm(B - 1, 9)
    angles = (1.2, 0.6, 3.3)
    rng = np.random.default_rng(10)
    g = sphgrid.synthesise(g_alm, B, real=True) + 0.3 * rng.normal(size=(2 * B, 2 * B))
    f = sphgrid.synthesise(sphgrid.rotate(g_alm, *angles, real=True), B, real=True)
    f = f + 0.3 * rng.normal(size=f.shape)
    found, _ = sphgrid.correlate(f, g)
    assert rotation_distance(found, angles) < 0.1 * np.pi / (2 * B), (found, angles)


def test_correlate_real_keyword_with_maps():
    B = 8
    g_alm = random_real_alm(B - 1, 13)
    g = sphgrid.synthesise(g_alm, B, real=True)
    f = sphgrid.synthesise(sphgrid.rotate(g_alm, 0.5, 1.5, 2.5, real=True), B, real=True)
    found, samples = sphgrid.correlate(f, g, real=True)
    assert samples.dtype == np.float64
    found_complex, complex_samples = sphgrid.correlate(f, g, real=False)
    assert complex_samples.dtype == np.complex128 and rotation_distance(found_complex, found) < 1e-6
    assert np.abs(complex_samples.real - samples).max() < 1e-10 * np.abs(samples).max()


def test_correlate_scales_large_maps_and_names_a_true_overflow():
    B = 16
    g_alm = random_real_alm(B - 1, 14)
    angles = (1.0, 2.0, 3.0)
    g = sphgrid.synthesise(g_alm, B, real=True)
    f = sphgrid.synthesise(sphgrid.rotate(g_alm, *angles, real=True), B, real=True)
    found, samples = sphgrid.correlate(f * 1e200, g * 1e-200)
    assert rotation_distance(found, angles) < 1e-6, found
    plain = sphgrid.correlate(f, g)[1]
    assert np.abs(samples - plain).max() < 1e-12 * np.abs(plain).max()
    with pytest.raises(OverflowError, match="beyond the double range"):
        sphgrid.correlate(f * 1e200, g * 1e200)


def test_complex_maps_give_complex_correlation():
    B = 8
    rng = np.random.default_rng(11)
    g_alm = rng.normal(size=B * B) + 1j * rng.normal(size=B * B)
    angles = (0.5, 1.5, 2.5)
    f = sphgrid.synthesise(sphgrid.rotate(g_alm, *angles), B)
    found, samples = sphgrid.correlate(f, sphgrid.synthesise(g_alm, B))
    assert samples.dtype == np.complex128
    assert rotation_distance(found, angles) < 1e-6


def exit_after_interrupt(setup, call):
    """Runs call in a fresh interpreter after setup, sends SIGINT 0.5 s into it; the child's exit
    status (42: KeyboardInterrupt reached it) and the seconds from the signal to its end."""
    script = (f"import sys, numpy as np, sphgrid\n{setup}\n"
              "print('ready', flush=True)\n"
              f"try:\n    {call}\nexcept KeyboardInterrupt:\n    sys.exit(42)\n"
              "sys.exit(1)\n")
    child = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, text=True)
    assert child.stdout.readline() == "ready\n"
    time.sleep(0.5)
    started = time.monotonic()
    child.send_signal(signal.SIGINT)
    status = child.wait(timeout=60)
    return status, time.monotonic() - started


def test_ctrl_c_stops_a_long_rotation():
    status, seconds = exit_after_interrupt("alm = np.ones(2048 * 2048, complex)", "sphgrid.rotate(alm, 0.1, 0.2, 0.3)")
    assert status == 42
    assert seconds < 30


def test_ctrl_c_stops_a_large_wigner_d_matrix():
    status, _ = exit_after_interrupt("", "sphgrid.wigner_d(3000, 0.3)")
    assert status == 42, "wigner_d(3000, 0.3) ran to its end: Ctrl-C was not heard between steps"


def test_docstring_examples_run():
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE)
    for function in (sphgrid.wigner_d, sphgrid.rotate, sphgrid.rotation_matrix, sphgrid.so3_synthesise,
                     sphgrid.so3_analyse, sphgrid.so3_index, sphgrid.correlate):
        assert "Examples" in function.__doc__
        for test in doctest.DocTestFinder().find(function, globs={"np": np, "sphgrid": sphgrid}):
            runner.run(test)
    assert runner.failures == 0


WORKER_CALLS = {  # every call that takes workers, on a small input
    "analyse": lambda w: sphgrid.analyse(np.ones((4, 4)), real=True, workers=w),
    "synthesise": lambda w: sphgrid.synthesise(np.ones(3), 2, real=True, workers=w),
    "rotate": lambda w: sphgrid.rotate(np.ones(4, complex), 0.1, 0.2, 0.3, workers=w),
    "so3_synthesise": lambda w: sphgrid.so3_synthesise(np.ones(sphgrid.so3_index(1, 1, 1) + 1, complex), 2,
                                                       workers=w),
    "correlate": lambda w: sphgrid.correlate(np.ones((4, 4)), np.ones((4, 4)), real=True, workers=w),
    "analyse spin 2": lambda w: sphgrid.analyse(np.ones((2, 4, 4)), real=True, spin=2, workers=w),
    "gradient": lambda w: sphgrid.gradient(np.ones(3), 2, workers=w),
}


@pytest.mark.parametrize("call", WORKER_CALLS, ids=list(WORKER_CALLS))
def test_every_call_reads_workers_as_scipy_fft_does(call):
    run = WORKER_CALLS[call]
    cores = os.cpu_count() or 1
    one = run(1)
    for counted_back in (-1, -cores):
        again = run(counted_back)
        assert np.array_equal(again[-1] if call == "correlate" else again, one[-1] if call == "correlate" else one), \
            f"{call}: workers={counted_back} gave other bits than workers=1"
    for refused, said in ((0, "must not be zero"), (-cores - 1, "counts back past"), (1025, "at most")):
        with pytest.raises(ValueError, match=said):
            run(refused)
