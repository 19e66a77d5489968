#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The sphgrid developers
"""sphgrid.read_grid_file against np.loadtxt, pandas' C reader and
np.fromfile on the same file, in one run.

For each B (default 256 and 1024) the tool writes the file once; then each
reader runs in its own fresh process, in turn (sphgrid, loadtxt, pandas,
fromfile, sphgrid, ...), and the medians of its wall time and of its peak
resident memory (beyond the interpreter's, as reported by the process
itself) are printed, with each peer's time as a multiple of sphgrid's.
Every reader gives the same two arrays: points (N, N, 3) and angles (N, N).
pandas is left out when it is not installed (Debian: python3-pandas).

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
    "pandas": ("with open(path) as f:\n"
               "    f.readline(); N = int(f.readline())\n"
               "points = pd.read_csv(path, sep=' ', header=None, skiprows=2, nrows=N * N, engine='c',\n"
               "                     dtype=np.float64).to_numpy().reshape(N, N, 3)\n"
               "angles = pd.read_csv(path, header=None, skiprows=2 + N * N, engine='c',\n"
               "                     dtype=np.float64).to_numpy().reshape(N, N)"),
    "fromfile": ("values = np.fromfile(path, sep=' ')\n"
                 "N = int(values[1])\n"
                 "points = values[2:2 + 3 * N * N].reshape(N, N, 3)\n"
                 "angles = values[2 + 3 * N * N:].reshape(N, N)"),
}
LABELS = {"sphgrid": "sphgrid.read_grid_file", "loadtxt": "np.loadtxt", "pandas": "pandas.read_csv",
          "fromfile": "np.fromfile"}


def available_readers():
    names = ["sphgrid", "loadtxt", "fromfile"]
    if subprocess.run([sys.executable, "-c", "import pandas"], capture_output=True).returncode == 0:
        names.insert(2, "pandas")
    return names

CHILD = """
import resource, sys, time
import numpy as np
import sphgrid
try:
    import pandas as pd  # imported before the clock starts, as numpy is
except ImportError:
    pass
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
            readers = available_readers()
            times = {name: [] for name in readers}
            peaks = {name: [] for name in readers}
            for _ in range(args.runs):
                for name in readers:
                    seconds, peak = measure(name, path, args.build)
                    times[name].append(seconds)
                    peaks[name].append(peak)
            ours = statistics.median(times["sphgrid"])
            arrays = 32 * (2 * B) ** 2
            print(f"B = {B}: {os.path.getsize(path) / 2**20:.1f} MiB file, {args.runs} runs in turn, medians; "
                  f"the arrays hold {arrays / 2**20:.1f} MiB")
            for name in readers:
                seconds = statistics.median(times[name])
                print(f"  {LABELS[name]:24} {seconds:7.3f} s  {seconds / ours:5.1f} x sphgrid's time  "
                      f"peak {statistics.median(peaks[name]) / 2**20:7.1f} MiB")

if __name__ == "__main__":
    main()
