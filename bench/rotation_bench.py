#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The sphgrid developers
"""Times sphgrid.rotate against healpy.rotate_alm on one thread, and the cost of correlate.

--rotation LMAX: the same random real-layout coefficients rotated by sphgrid.rotate(real=True)
and healpy.rotate_alm, alternately, --repeats times each; prints each one's median, the ratio
of the medians and the median of the rounds' paired ratios (healpy is skipped when it is not
installed; Debian: python3-healpy). Also the largest difference between the two and each
one's error after rotating back.
--agreement LMAX: the largest difference from healpy.rotate_alm over --trials random Euler
angles (alpha, gamma in [0, 2 pi), beta in [0, pi]), and each one's error after rotating back.
--correlation B ...: for each B, in a fresh process, sphgrid.correlate of a random
band-limited real map and a rotated copy (both given as maps on the grid): the time, the
process's peak resident memory (VmHWM) before and after the call, and the error of the rotation
found, in grid spacings pi / (2B) (the angle of the rotation between the true and the found
one, from its sine and cosine: accurate at every size).
--wigner-d L ...: for each l, the whole matrix wigner_d(l, 1.1) on one thread and on --workers
threads, alternately, --repeats times each (medians and their ratio); the largest |d - I| at
beta = 0; and the largest error against the 50-digit table tests/data/wigner_reference.txt for
each angle the table has at that l, relative to the row's largest entry.

Usage: OMP_NUM_THREADS=1 PYTHONPATH=build/python python3 bench/rotation_bench.py
       [--rotation LMAX] [--repeats R] [--agreement LMAX] [--trials T] [--correlation B ...]
       [--wigner-d L ...] [--workers W]
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

os.environ.setdefault("OMP_NUM_THREADS", "1")  # before numpy and healpy start their threads

import numpy as np  # noqa: E402

import sphgrid  # noqa: E402

try:
    import healpy  # noqa: E402
except ImportError:
    healpy = None


def random_real_alm(lmax, seed=1):
    """Coefficients of white noise on the grid of band limit lmax + 1, band-limited by analysis
    and scaled to a mean square of 1."""
    B = lmax + 1
    alm = sphgrid.analyse(np.random.default_rng(seed).normal(size=(2 * B, 2 * B)), real=True)
    return alm / np.sqrt(np.mean(np.abs(alm) ** 2))


def rotation(lmax, repeats):
    alm = random_real_alm(lmax)
    angles = (0.3, 1.1, 2.0)
    inverse = (-angles[2], -angles[1], -angles[0])
    times = {"sphgrid": [], "healpy": []}
    results = {}
    for _ in range(repeats):
        start = time.perf_counter()
        results["sphgrid"] = sphgrid.rotate(alm, *angles, real=True)
        times["sphgrid"].append(time.perf_counter() - start)
        if healpy is not None:
            rotated = alm.copy()
            start = time.perf_counter()
            healpy.rotate_alm(rotated, *angles)
            times["healpy"].append(time.perf_counter() - start)
            results["healpy"] = rotated
    print(f"rotation of lmax = {lmax} ({len(alm)} coefficients), {repeats} rounds, one thread")
    for name, values in times.items():
        if values:
            print(f"  {name:8s} median {statistics.median(values):8.3f} s")
    if healpy is None:
        print("  healpy is not installed: no ratio")
        return
    ratio = statistics.median(times["sphgrid"]) / statistics.median(times["healpy"])
    paired = statistics.median(a / b for a, b in zip(times["sphgrid"], times["healpy"]))
    print(f"  sphgrid / healpy: {ratio:.3f} (median of paired ratios {paired:.3f})")
    print(f"  largest difference sphgrid - healpy: {np.abs(results['sphgrid'] - results['healpy']).max():.3g}")
    back = sphgrid.rotate(results["sphgrid"], *inverse, real=True)
    healpy_back = results["healpy"].copy()
    healpy.rotate_alm(healpy_back, *inverse)
    print(f"  error after rotating back: sphgrid {np.abs(back - alm).max():.3g}, "
          f"healpy {np.abs(healpy_back - alm).max():.3g}")


def agreement(lmax, trials):
    if healpy is None:
        print("healpy is not installed: no agreement to measure")
        return
    alm = random_real_alm(lmax, 2)
    rng = np.random.default_rng(3)
    worst = worst_back = worst_healpy_back = 0.0
    for _ in range(trials):
        angles = (rng.uniform(0, 2 * np.pi), rng.uniform(0, np.pi), rng.uniform(0, 2 * np.pi))
        inverse = (-angles[2], -angles[1], -angles[0])
        ours = sphgrid.rotate(alm, *angles, real=True)
        theirs = alm.copy()
        healpy.rotate_alm(theirs, *angles)
        worst = max(worst, np.abs(ours - theirs).max())
        worst_back = max(worst_back, np.abs(sphgrid.rotate(ours, *inverse, real=True) - alm).max())
        healpy.rotate_alm(theirs, *inverse)
        worst_healpy_back = max(worst_healpy_back, np.abs(theirs - alm).max())
    print(f"agreement at lmax = {lmax} over {trials} random rotations: largest difference from healpy "
          f"{worst:.3g}; error after rotating back: sphgrid {worst_back:.3g}, healpy {worst_healpy_back:.3g}")
    # About z alone the exact result is a_lm exp(-i m gamma), with m gamma formed in long double.
    gamma = 5.035
    m = np.concatenate([np.full(lmax + 1 - order, order) for order in range(lmax + 1)])
    turn = m.astype(np.longdouble) * np.longdouble(gamma)
    exact = alm * (np.cos(turn).astype(float) - 1j * np.sin(turn).astype(float))
    theirs = alm.copy()
    healpy.rotate_alm(theirs, 0.0, 0.0, gamma)
    ours = sphgrid.rotate(alm, 0.0, 0.0, gamma, real=True)
    print(f"  about z alone by {gamma}: error from the exact phases: sphgrid {np.abs(ours - exact).max():.3g}, "
          f"healpy {np.abs(theirs - exact).max():.3g}")


CHILD = """
import sys, time
sys.modules["healpy"] = None  # not needed here, and its import alone is hundreds of MiB
import numpy as np, sphgrid
B = int(sys.argv[1])
sys.path.insert(0, sys.argv[2])
from rotation_bench import random_real_alm, distance
alm = random_real_alm(B - 1)
angles = (1.0, 2.0, 3.0)
g = sphgrid.synthesise(alm, B, real=True)
f = sphgrid.synthesise(sphgrid.rotate(alm, *angles, real=True), B, real=True)
def peak_kib():  # this process's own high-water mark (ru_maxrss would include the parent's)
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))
before = peak_kib()
start = time.perf_counter()
found, samples = sphgrid.correlate(f, g)
elapsed = time.perf_counter() - start
after = peak_kib()
print(B, elapsed, before / 1024, after / 1024, distance(found, angles) / (np.pi / (2 * B)))
"""


def distance(a, b):
    """The angle of the rotation between the Euler angles a and b, from its sine (the
    antisymmetric part) and cosine (the trace): arccos of the trace alone loses half the digits
    of a small angle."""
    product = sphgrid.rotation_matrix(*a).T @ sphgrid.rotation_matrix(*b)
    axis = np.array([product[2, 1] - product[1, 2], product[0, 2] - product[2, 0], product[1, 0] - product[0, 1]])
    return float(np.arctan2(np.linalg.norm(axis) / 2, (np.trace(product) - 1) / 2))


def wigner(degrees, repeats, workers):
    here = os.path.dirname(os.path.abspath(__file__))
    table = {}
    with open(os.path.join(here, "..", "tests", "data", "wigner_reference.txt")) as lines:
        for line in lines:
            if line.startswith("#") or not line.strip():
                continue
            l, m, n, beta, value = line.split()
            table.setdefault((int(l), float.fromhex(beta)), {}).setdefault(int(m), []).append((int(n), float(value)))
    print(f"wigner_d(l, 1.1), the whole matrix: one thread and {workers}, {repeats} rounds")
    for l in degrees:
        times = {1: [], workers: []}
        for _ in range(repeats):
            for count in times:
                start = time.perf_counter()
                d = sphgrid.wigner_d(l, 1.1, workers=count)
                times[count].append(time.perf_counter() - start)
        one, many = statistics.median(times[1]), statistics.median(times[workers])
        del d
        identity = np.abs(sphgrid.wigner_d(l, 0.0) - np.eye(2 * l + 1)).max() if l <= 2047 else float("nan")
        print(f"  l = {l}: {one:.3f} s, {workers} workers {many:.3f} s (ratio {many / one:.2f}); "
              f"|d(0) - I| {identity:.3g}")
        for (degree, beta), rows in sorted(table.items()):
            if degree != l:
                continue
            worst = 0.0
            for m, entries in rows.items():
                row = sphgrid.wigner_d(l, beta, row=m)
                scale = np.abs(row).max()
                worst = max(worst, max(abs(row[n + l] - value) for n, value in entries) / scale)
            print(f"    beta = {beta!r}: largest error against the table {worst:.3g} of the row's largest entry")


def correlation(band_limits):
    print("correlate(f, g) of two real maps, one thread")
    print(f"  {'B':>4s} {'time s':>9s} {'peak MiB before':>16s} {'peak MiB after':>15s} {'error / spacing':>16s}")
    here = os.path.dirname(os.path.abspath(__file__))
    for B in band_limits:
        done = subprocess.run([sys.executable, "-c", CHILD, str(B), here], capture_output=True, text=True, check=True)
        b, elapsed, before, after, error = done.stdout.split()
        print(f"  {int(b):4d} {float(elapsed):9.3f} {float(before):16.0f} {float(after):15.0f} {float(error):16.2g}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rotation", type=int, default=None, metavar="LMAX")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--agreement", type=int, default=None, metavar="LMAX")
    parser.add_argument("--trials", type=int, default=5)
    parser.add_argument("--correlation", type=int, nargs="*", default=None, metavar="B")
    parser.add_argument("--wigner-d", type=int, nargs="+", default=None, metavar="L")
    parser.add_argument("--workers", type=int, default=4)
    args = parser.parse_args()
    if args.rotation is None and args.correlation is None and args.agreement is None and args.wigner_d is None:
        args.rotation = 2047
    if args.rotation is not None:
        rotation(args.rotation, args.repeats)
    if args.agreement is not None:
        agreement(args.agreement, args.trials)
    if args.correlation is not None:
        correlation(args.correlation or [32, 64, 128, 256])
    if args.wigner_d is not None:
        wigner(args.wigner_d, args.repeats, args.workers)


if __name__ == "__main__":
    main()
