# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The sphgrid developers
"""Reading a grid file from binary file objects against reading the same path, in one
process, alternating, medians as ratios; the file is in the page cache after the first run.
The file objects: open(path, "rb") and io.BytesIO, whose sizes the reader is told, and an
object with readinto alone, whose size it is not (its arrays grow as lines arrive).
Usage: python_file_object_read.py [-B 256 1024 2048] [--runs 7] [--dir FOLDER] (with the
module on PYTHONPATH, e.g. build/python)."""
import io
import statistics
import time

import sphgrid
from grid_files import each_grid_file, size_options


class ReadintoOnly:
    """A file object of unknown size: readinto alone, over bytes in memory."""

    def __init__(self, data):
        self.source = io.BytesIO(data)

    def readinto(self, buffer):
        return self.source.readinto(buffer)


def _with_open(path):
    with open(path, "rb") as file:
        return sphgrid.read_grid_file(file)


def main():
    arguments = size_options(runs=7).parse_args()
    print("| B | file | path | open(path, 'rb') | ratio | io.BytesIO | ratio | readinto only | ratio |")
    print("|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for B, path in each_grid_file(arguments.B, arguments.dir):
        with open(path, "rb") as file:
            data = file.read()
        readers = {"path": lambda: sphgrid.read_grid_file(path), "open": lambda: _with_open(path),
                   "bytesio": lambda: sphgrid.read_grid_file(io.BytesIO(data)),
                   "readinto": lambda: sphgrid.read_grid_file(ReadintoOnly(data))}
        times = {name: [] for name in readers}
        for _ in range(arguments.runs):
            for name, read in readers.items():
                started = time.perf_counter()
                read()
                times[name].append(time.perf_counter() - started)
        median = {name: statistics.median(values) for name, values in times.items()}
        row = f"| {B} | {len(data) / 2**20:.0f} MiB | {median['path']:.3f} s |"
        for name in ("open", "bytesio", "readinto"):
            row += f" {median[name]:.3f} s | {median[name] / median['path']:.2f}x |"
        print(row, flush=True)


if __name__ == "__main__":
    main()
