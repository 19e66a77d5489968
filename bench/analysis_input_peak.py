#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The sphgrid developers
"""Measures the memory and time sphgrid.analyse takes, by the input's dtype and layout.

Each case runs in a fresh process: the (N, N) samples are made, the process's peak resident
size is reset (/proc/self/clear_refs), sphgrid.analyse(real=True) runs once, and the rise of
the peak over the resident size before the call is what the call took (its result, its work
arrays and any copy of the input); the call is also timed (one thread). The cases are taken in turn within each repeat; medians
are printed, in MiB and as ratios to the C-ordered float64 map's. --builds DIR ... takes the
module from each of those python/ build folders in turn (another checkout's, to compare).

Usage: /usr/bin/python3 bench/analysis_input_peak.py [B] [--repeats R] [--builds build/python ...]
"""
import argparse
import os
import statistics
import subprocess
import sys

# Each case and its input's bytes per sample.
CASES = {"float64": 8, "float32": 4, "float64 Fortran order": 8, "complex64 (real=False)": 8}

CHILD = r"""
import sys
import time
import numpy as np
import sphgrid

B, case = int(sys.argv[1]), sys.argv[2]
N = 2 * B
rng = np.random.default_rng(1)
dtype = {"float64": np.float64, "float32": np.float32, "float64 Fortran order": np.float64,
         "complex64 (real=False)": np.complex64}[case]
values = np.empty((N, N), dtype, order="F" if "Fortran" in case else "C")
for row in range(0, N, 64):  # a few rows at a time, so that no temporary raises the peak
    values[row:row + 64] = rng.normal(size=(min(64, N - row), N))


def status(field):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith(field))


with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
before = status("VmRSS")
start = time.perf_counter()
sphgrid.analyse(values, real=np.dtype(dtype).kind == "f")
seconds = time.perf_counter() - start
print((status("VmHWM") - before) / 1024, seconds)
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("B", type=int, nargs="?", default=2048)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--builds", nargs="+", default=[os.environ.get("PYTHONPATH", "build/python")])
    args = parser.parse_args()
    rises = {(build, case): [] for build in args.builds for case in CASES}
    times = {key: [] for key in rises}
    for _ in range(args.repeats):
        for build in args.builds:
            for case in CASES:
                env = dict(os.environ, PYTHONPATH=build)
                out = subprocess.run([sys.executable, "-c", CHILD, str(args.B), case], check=True, env=env,
                                     capture_output=True, text=True).stdout
                rise, seconds = out.split()
                rises[(build, case)].append(float(rise))
                times[(build, case)].append(float(seconds))
    print(f"B = {args.B}, N = {2 * args.B}: the rise of the peak resident size in sphgrid.analyse, "
          f"medians of {args.repeats}")
    for build in args.builds:
        print(build)
        reference = statistics.median(rises[(build, "float64")])
        reference_time = statistics.median(times[(build, "float64")])
        for case, size in CASES.items():
            rise = statistics.median(rises[(build, case)])
            seconds = statistics.median(times[(build, case)])
            print(f"  {case:24s} input {size * (2 * args.B) ** 2 / 2**20:6.1f} MiB  call {rise:6.1f} MiB "
                  f"(ratio {rise / reference:4.2f})  {seconds:6.3f} s (ratio {seconds / reference_time:4.2f})")


if __name__ == "__main__":
    main()
