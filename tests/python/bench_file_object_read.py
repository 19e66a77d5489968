# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The sphgrid developers
"""Reading a grid file from a binary file object against reading the same path, in one
process, alternating, medians as ratios; the file is in the page cache after the first run.
Usage: bench_file_object_read.py [-B 256 1024] [--runs 5] [--dir FOLDER] (with the module
on PYTHONPATH, e.g. build/python)."""
import argparse
import io
import os
import statistics
import subprocess
import sys
import tempfile
import time

import sphgrid



def _with_open(path):
    with open(path, "rb") as file:
        return sphgrid.read_grid_file(file)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("-B", type=int, nargs="+", default=[256, 1024])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--dir", default=None)
    arguments = parser.parse_args()
    with tempfile.TemporaryDirectory(dir=arguments.dir) as folder:
        print("| B | file | path | open(path, 'rb') | ratio | io.BytesIO | ratio |")
        print("|---:|---:|---:|---:|---:|---:|---:|")
        for B in arguments.B:
            path = os.path.join(folder, f"grid{B}.txt")
            sphgrid.write_grid_file(B, path)
            with open(path, "rb") as file:
                data = file.read()
            readers = {"path": lambda: sphgrid.read_grid_file(path), "open": lambda: _with_open(path),
                       "bytesio": lambda: sphgrid.read_grid_file(io.BytesIO(data))}
            times = {name: [] for name in readers}
            for _ in range(arguments.runs):
                for name, read in readers.items():
                    started = time.perf_counter()
                    read()
                    times[name].append(time.perf_counter() - started)
            median = {name: statistics.median(values) for name, values in times.items()}
            print(f"| {B} | {len(data) / 2**20:.0f} MiB | {median['path']:.3f} s | {median['open']:.3f} s | "
                  f"{median['open'] / median['path']:.2f}x | {median['bytesio']:.3f} s | "
                  f"{median['bytesio'] / median['path']:.2f}x |")
            os.remove(path)


if __name__ == "__main__":
    main()
