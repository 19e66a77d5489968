#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The sphgrid developers
"""sphgrid.read_grid_file against np.loadtxt on the same file, in one run.

For each B (default 256 and 1024) the tool writes the file once; then each
reader runs in its own fresh process, alternating (sphgrid, loadtxt,
sphgrid, ...), and the medians of its wall time and of its peak resident
memory (beyond the interpreter's, as reported by the process itself) are
printed with their ratio. np.loadtxt reads the points and the angles, as
the README's recipe does.

Usage: python3 bench/reader_vs_loadtxt.py [--build build] [-B 256 1024] [--runs 5]
(run it with the Python that has numpy, and the module built in build/python)
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile

READERS = {
    "sphgrid": "points, angles = sphgrid.read_grid_file(path)",
    "loadtxt": ("with open(path) as f:\n"
                "    f.readline(); N = int(f.readline())\n"
                "points = np.loadtxt(path, skiprows=2, max_rows=N * N, ndmin=2).reshape(N, N, 3)\n"
                "angles = np.loadtxt(path, skiprows=2 + N * N, ndmin=1).reshape(N, N)"),
}

CHILD = """
import resource, sys, time
import numpy as np
import sphgrid
path = sys.argv[1]
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
start = time.perf_counter()
{reader}
seconds = time.perf_counter() - start
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
print(seconds, peak * 1024)
"""


def measure(reader, path, build):
    env = dict(os.environ, PYTHONPATH=os.path.join(build, "python"))
    result = subprocess.run([sys.executable, "-c", CHILD.format(reader=READERS[reader]), path],
                            capture_output=True, text=True, check=True, env=env)
    seconds, peak = result.stdout.split()
    return float(seconds), int(peak)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("-B", type=int, nargs="+", default=[256, 1024])
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    tool = os.path.join(args.build, "tool", "sphgrid")
    with tempfile.TemporaryDirectory(prefix="sphgrid-reader-") as folder:
        for B in args.B:
            path = os.path.join(folder, f"grid{B}.txt")
            subprocess.run([tool, str(B), path], check=True)
            times = {name: [] for name in READERS}
            peaks = {name: [] for name in READERS}
            for _ in range(args.runs):
                for name in READERS:
                    seconds, peak = measure(name, path, args.build)
                    times[name].append(seconds)
                    peaks[name].append(peak)
            ours, theirs = statistics.median(times["sphgrid"]), statistics.median(times["loadtxt"])
            arrays = 32 * (2 * B) ** 2
            print(f"B = {B}: {os.path.getsize(path) / 2**20:.1f} MiB file, {args.runs} alternating runs, medians")
            print(f"  time    sphgrid.read_grid_file {ours:.3f} s, np.loadtxt {theirs:.3f} s: "
                  f"{theirs / ours:.1f} times faster (target >= 20)")
            print(f"  memory  sphgrid {statistics.median(peaks['sphgrid']) / 2**20:.1f} MiB, "
                  f"np.loadtxt {statistics.median(peaks['loadtxt']) / 2**20:.1f} MiB, "
                  f"the arrays {arrays / 2**20:.1f} MiB")


if __name__ == "__main__":
    main()
