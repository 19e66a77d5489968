# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The sphgrid developers
"""sphgrid.read_grid_file(path) against the plain std::from_chars peer and the C++ reader of
bench/reader_bench.cpp, on the same file in the page cache: rounds of the three in turn (the
C++ ones each in a fresh reader_bench --time process, timed by itself), the six orders of the
three in turn, so that over six rounds each follows each other as often: a read just after
another has freed its memory finds pages the machine has not yet taken back, which on some
virtual machines is most of a large read's cost. Rates best / median, and their ratios.
Usage: python_reader_vs_peer.py [-B 256 1024 2048] [--runs 12] [--bench build/bench/reader_bench]
[--dir FOLDER] (with the module on PYTHONPATH, e.g. build/python)."""
import itertools
import os
import statistics
import subprocess
import time

import sphgrid
from grid_files import each_grid_file, size_options


def main():
    parser = size_options(runs=12)
    parser.add_argument("--bench", default=os.path.join("build", "bench", "reader_bench"))
    arguments = parser.parse_args()

    def cxx(reader, path):
        done = subprocess.run([arguments.bench, "--time", reader, path], capture_output=True, text=True, check=True)
        return float(done.stdout)

    def python(path):
        started = time.perf_counter()
        sphgrid.read_grid_file(path)
        return time.perf_counter() - started

    print("| B | file | from_chars peer | C++ sphgrid | Python sphgrid | Python / peer | Python / C++ |")
    print("|---:|---:|---:|---:|---:|---:|---:|")
    for B, path in each_grid_file(arguments.B, arguments.dir):
        size = os.path.getsize(path)
        python(path)  # into the page cache
        readers = {"peer": lambda: cxx("from_chars", path), "cxx": lambda: cxx("sphgrid", path),
                   "python": lambda: python(path)}
        orders = list(itertools.permutations(readers))
        rates = {name: [] for name in readers}
        for run in range(arguments.runs):
            for name in orders[run % len(orders)]:
                rates[name].append(size / readers[name]() / 1e9)
        best = {name: max(values) for name, values in rates.items()}
        median = {name: statistics.median(values) for name, values in rates.items()}

        def shown(name):
            return f"{best[name]:.2f} / {median[name]:.2f} GB/s"

        def ratio(a, b):
            return f"{best[a] / best[b]:.1f}x / {median[a] / median[b]:.1f}x"

        print(f"| {B} | {size / 1e6:.0f} MB | {shown('peer')} | {shown('cxx')} | {shown('python')} | "
              f"{ratio('python', 'peer')} | {ratio('python', 'cxx')} |", flush=True)


if __name__ == "__main__":
    main()
