#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The sphgrid developers
"""Times sphgrid's transforms against healpy's on one thread, side by side.

For each band limit B: sphgrid.synthesise and sphgrid.analyse (real=True) on the N x N grid
(4 B^2 samples), and healpy's alm2map and map2alm(iter=0) at lmax = B - 1 on a HEALPix map of
nside = B / 2 (3 B^2 pixels), run alternately, repeats times each; medians, time per sample and
the per-sample ratio. healpy is skipped when it is not installed (Debian: python3-healpy).
--round-trip also measures the largest error of synthesise then analyse on unit-variance
random coefficients, in both layouts, at the given B.
--per-sample B0 B ... times sphgrid alone at each B, the B taken in turn within each repeat, and
prints each B's time per sample as a ratio to B0's (e.g. a row length with a large prime factor
beside a smooth one: --per-sample 1000 1008 1009).

Usage: OMP_NUM_THREADS=1 PYTHONPATH=build/python /usr/bin/python3 bench/transform_bench.py [B ...]
       [--repeats R] [--round-trip B ...] [--per-sample B0 B ...]
"""
import argparse
import statistics

from transform_peers import healpy, random_complex, timed  # first: it sets one thread for numpy

import numpy as np  # noqa: E402

import sphgrid  # noqa: E402


def random_alm(B, real, seed=1):
    rng = np.random.default_rng(seed)
    count = B * (B + 1) // 2 if real else B * B
    alm = random_complex(rng, count)
    if real:
        alm[:B] = alm[:B].real
    return alm


def speed(B, repeats):
    alm = random_alm(B, True)
    values = sphgrid.synthesise(alm, B, real=True)
    cases = {"sphgrid synthesise": lambda: sphgrid.synthesise(alm, B, real=True),
             "sphgrid analyse": lambda: sphgrid.analyse(values, real=True)}
    samples = {"sphgrid synthesise": 4 * B * B, "sphgrid analyse": 4 * B * B}
    if healpy is not None:
        nside = B // 2
        hp_map = healpy.alm2map(alm, nside, lmax=B - 1)
        cases["healpy alm2map"] = lambda: healpy.alm2map(alm, nside, lmax=B - 1)
        cases["healpy map2alm"] = lambda: healpy.map2alm(hp_map, lmax=B - 1, iter=0)
        samples["healpy alm2map"] = samples["healpy map2alm"] = 12 * nside * nside
    times = {name: [] for name in cases}
    for _ in range(repeats):
        for name, case in cases.items():
            times[name].append(timed(case)[0])
    medians = {name: statistics.median(t) for name, t in times.items()}
    print(f"B = {B} (N = {2 * B}, {4 * B * B} samples; HEALPix nside = {B // 2}, {3 * B * B} pixels), "
          f"median of {repeats}:")
    for name, median in medians.items():
        print(f"  {name:20s} {median:9.4f} s  {1e9 * median / samples[name]:7.1f} ns/sample")
    if healpy is not None:
        for ours, theirs in (("sphgrid synthesise", "healpy alm2map"), ("sphgrid analyse", "healpy map2alm")):
            per_sample = (medians[ours] / samples[ours]) / (medians[theirs] / samples[theirs])
            print(f"  {ours} / {theirs}: {medians[ours] / medians[theirs]:.2f} per transform, "
                  f"{per_sample:.2f} per sample")
    else:
        print("  healpy is not installed: no comparison")


def per_sample(sizes, repeats):
    cases = {}
    for B in sizes:
        alm = random_alm(B, True)
        values = sphgrid.synthesise(alm, B, real=True)
        cases[B] = {"synthesise": (lambda alm=alm, B=B: sphgrid.synthesise(alm, B, real=True)),
                    "analyse": (lambda values=values: sphgrid.analyse(values, real=True))}
    times = {(B, name): [] for B in sizes for name in ("synthesise", "analyse")}
    for _ in range(repeats):
        for B in sizes:
            for name, case in cases[B].items():
                times[(B, name)].append(timed(case)[0])
    print(f"time per sample against B = {sizes[0]}, median of {repeats}, the sizes in turn:")
    for name in ("synthesise", "analyse"):
        base = statistics.median(times[(sizes[0], name)]) / (4 * sizes[0] ** 2)
        for B in sizes:
            median = statistics.median(times[(B, name)])
            print(f"  {name:10s} B = {B:5d} (N = {2 * B:5d}) {median:8.4f} s "
                  f"{1e9 * median / (4 * B * B):6.1f} ns/sample  {median / (4 * B * B) / base:5.3f}")


def round_trip(B):
    for real in (True, False):
        alm = random_alm(B, real, seed=B)
        t_synth, values = timed(lambda: sphgrid.synthesise(alm, B, real=real))
        t_analyse, back = timed(lambda: sphgrid.analyse(values, real=real))
        error = np.abs(back - alm).max()
        layout = "real" if real else "complex"
        print(f"round trip B = {B}, {layout:7s}: max abs error {error:.2e} "
              f"(synthesise {t_synth:.2f} s, analyse {t_analyse:.2f} s)")
        del values, back


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("B", type=int, nargs="*")
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--round-trip", type=int, nargs="*", default=[])
    parser.add_argument("--per-sample", type=int, nargs="*", default=[])
    options = parser.parse_args()
    if options.per_sample:
        per_sample(options.per_sample, options.repeats)
    for B in options.B or ([] if options.per_sample else [256, 1024, 2048]):
        speed(B, options.repeats)
    for B in options.round_trip:
        round_trip(B)


if __name__ == "__main__":
    main()
