# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The sphgrid developers
"""sphgrid.read_grid_file(path) against the plain std::from_chars peer and the C++ reader of
bench/reader_bench.cpp, on the same file in the page cache: rounds of the three in turn (the
C++ ones each in a fresh reader_bench --time process, timed by itself), medians as ratios.
Usage: python_reader_vs_peer.py [-B 256 1024 2048] [--runs 7] [--bench build/bench/reader_bench]
[--dir FOLDER] (with the module on PYTHONPATH, e.g. build/python)."""
import argparse
import os
import statistics
import subprocess
import tempfile
import time

import sphgrid


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("-B", type=int, nargs="+", default=[256, 1024, 2048])
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--bench", default=os.path.join("build", "bench", "reader_bench"))
    parser.add_argument("--dir", default=None)
    arguments = parser.parse_args()

    def cxx(reader, path):
        done = subprocess.run([arguments.bench, "--time", reader, path], capture_output=True, text=True, check=True)
        return float(done.stdout)

    def python(path):
        started = time.perf_counter()
        sphgrid.read_grid_file(path)
        return time.perf_counter() - started

    with tempfile.TemporaryDirectory(dir=arguments.dir) as folder:
        print("| B | file | from_chars peer | C++ sphgrid | Python sphgrid | Python / peer | Python / C++ |")
        print("|---:|---:|---:|---:|---:|---:|---:|")
        for B in arguments.B:
            path = os.path.join(folder, f"grid{B}.txt")
            sphgrid.write_grid_file(B, path)
            size = os.path.getsize(path)
            python(path)  # into the page cache
            times = {"peer": [], "cxx": [], "python": []}
            for _ in range(arguments.runs):
                times["peer"].append(cxx("from_chars", path))
                times["cxx"].append(cxx("sphgrid", path))
                times["python"].append(python(path))
            rate = {name: size / statistics.median(values) / 1e9 for name, values in times.items()}
            print(f"| {B} | {size / 1e6:.0f} MB | {rate['peer']:.2f} GB/s | {rate['cxx']:.2f} GB/s | "
                  f"{rate['python']:.2f} GB/s | {rate['python'] / rate['peer']:.1f}x | "
                  f"{rate['python'] / rate['cxx']:.2f}x |", flush=True)
            os.remove(path)


if __name__ == "__main__":
    main()
