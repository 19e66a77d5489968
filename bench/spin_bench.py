#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The sphgrid developers
"""Times sphgrid's spin transforms against its scalar ones and against healpy's, one thread.

For each band limit B, run alternately, repeats times each, medians:
- sphgrid's scalar real synthesis and analysis and its spin-2 pair synthesis and analysis on
  the N x N grid; the ratio spin-2 / scalar;
- healpy's alm2map_spin and map2alm_spin (iter=0) at lmax = B - 1 on nside = B / 2 (3 B^2
  pixels), per sample against ours (4 B^2 samples);
- synthesise_at over every HEALPix centre of nside = B / 2 (spin 2) against the on-grid
  spin-2 synthesis, per point; gradient against healpy's alm2map_der1.
--accuracy B ...: the largest round-trip error of random spin-1 and spin-2 pairs at each B, and
at lmax = B - 1 <= 512 the largest difference from healpy's alm2map_spin and alm2map_der1 at the
HEALPix centres (nside = B / 2), with the maps' largest value beside it.

Usage: PYTHONPATH=build/python /usr/bin/python3 bench/spin_bench.py [B ...] [--repeats R]
       [--accuracy B ...]
"""
import argparse
import statistics

from transform_peers import healpy, random_complex, timed  # first: it sets one thread for numpy

import numpy as np  # noqa: E402

import sphgrid  # noqa: E402


def random_pair(lmax, spin, seed=1):
    rng = np.random.default_rng(seed)
    count = (lmax + 1) * (lmax + 2) // 2
    alm = random_complex(rng, (2, count))
    ell = np.concatenate([np.arange(m, lmax + 1) for m in range(lmax + 1)])
    alm[:, :lmax + 1] = alm[:, :lmax + 1].real
    alm[:, ell < spin] = 0
    return alm


def speed(B, repeats):
    lmax = B - 1
    pair = random_pair(lmax, 2)
    scalar_map = sphgrid.synthesise(pair[0], B, real=True)
    spin_maps = sphgrid.synthesise(pair, B, real=True, spin=2)
    cases = {"scalar synthesise": lambda: sphgrid.synthesise(pair[0], B, real=True),
             "spin-2 synthesise": lambda: sphgrid.synthesise(pair, B, real=True, spin=2),
             "scalar analyse": lambda: sphgrid.analyse(scalar_map, real=True),
             "spin-2 analyse": lambda: sphgrid.analyse(spin_maps, real=True, spin=2),
             "gradient": lambda: sphgrid.gradient(pair[0], B)}
    samples = {name: 4 * B * B for name in cases}
    nside = B // 2
    if healpy is not None and nside >= 1:
        theta, phi = healpy.pix2ang(nside, np.arange(12 * nside * nside))
        hp_maps = healpy.alm2map_spin([pair[0], pair[1]], nside, 2, lmax)
        cases["healpy alm2map_spin"] = lambda: healpy.alm2map_spin([pair[0], pair[1]], nside, 2, lmax)
        cases["healpy map2alm_spin"] = lambda: healpy.map2alm_spin(hp_maps, 2, lmax=lmax)
        cases["healpy alm2map_der1"] = lambda: healpy.alm2map_der1(pair[0], nside, lmax=lmax)
        cases["spin-2 at HEALPix centres"] = lambda: sphgrid.synthesise_at(pair, theta, phi, spin=2)
        for name in ("healpy alm2map_spin", "healpy map2alm_spin", "healpy alm2map_der1", "spin-2 at HEALPix centres"):
            samples[name] = 12 * nside * nside
    times = {name: [] for name in cases}
    for _ in range(repeats):
        for name, function in cases.items():
            times[name].append(timed(function)[0])
    median = {name: statistics.median(t) for name, t in times.items()}
    per = {name: median[name] / samples[name] * 1e9 for name in cases}
    print(f"B = {B}")
    for name in cases:
        print(f"  {name:28s} {median[name] * 1e3:10.2f} ms  {per[name]:8.2f} ns/sample")
    print(f"  spin-2 / scalar synthesis  {median['spin-2 synthesise'] / median['scalar synthesise']:.2f}")
    print(f"  spin-2 / scalar analysis   {median['spin-2 analyse'] / median['scalar analyse']:.2f}")
    if "healpy alm2map_spin" in cases:
        print(f"  per sample, ours / healpy: synthesis {per['spin-2 synthesise'] / per['healpy alm2map_spin']:.2f}, "
              f"analysis {per['spin-2 analyse'] / per['healpy map2alm_spin']:.2f}, "
              f"gradient {per['gradient'] / per['healpy alm2map_der1']:.2f}")
        print(f"  per point, at HEALPix centres / on the grid "
              f"{per['spin-2 at HEALPix centres'] / per['spin-2 synthesise']:.2f}")


def accuracy(B):
    for spin in (1, 2):
        pair = random_pair(B - 1, spin, seed=spin)
        back = sphgrid.analyse(sphgrid.synthesise(pair, B, real=True, spin=spin), real=True, spin=spin)
        print(f"B = {B} spin {spin}: round trip {np.abs(back - pair).max():.2e}")
    nside = B // 2
    if healpy is None or B - 1 > 512 or nside < 1:
        return
    lmax = B - 1
    theta, phi = healpy.pix2ang(nside, np.arange(12 * nside * nside))
    for spin in (1, 2):
        pair = random_pair(lmax, spin, seed=spin)
        theirs = np.array(healpy.alm2map_spin([pair[0], pair[1]], nside, spin, lmax))
        ours = sphgrid.synthesise_at(pair, theta, phi, spin=spin)
        print(f"  lmax {lmax} spin {spin}: |ours - healpy| {np.abs(ours - theirs).max():.2e} "
              f"(maps up to {np.abs(theirs).max():.1f})")
    scalar = random_pair(lmax, 0)[0]
    _, d_theta, d_phi = healpy.alm2map_der1(scalar, nside, lmax=lmax)
    ours = sphgrid.gradient_at(scalar, theta, phi)
    print(f"  lmax {lmax} gradient: |ours - healpy| {max(np.abs(ours[0] - d_theta).max(), np.abs(ours[1] - d_phi).max()):.2e} "
          f"(maps up to {max(np.abs(d_theta).max(), np.abs(d_phi).max()):.1f})")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("B", type=int, nargs="*", default=[256, 512, 1024])
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--accuracy", type=int, nargs="*", default=[])
    options = parser.parse_args()
    if healpy is None:
        print("healpy is not installed (Debian: python3-healpy): its columns are left out")
    for B in options.B:
        speed(B, options.repeats)
    for B in options.accuracy:
        accuracy(B)


if __name__ == "__main__":
    main()
