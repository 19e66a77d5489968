# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The sphgrid developers
"""How much a busy Python thread slows the package's long calls: each case is timed alone and
with a thread spinning in pure Python beside it, alternating, and the medians are printed with
their ratio. A call that takes the GIL back after every block waits up to the switch interval
(5 ms) each time. Usage: PYTHONPATH=build/python /usr/bin/python3 bench/python_busy_thread.py
[--dir FOLDER] [--rounds 5] [CASE ...]; CASE is one of the names below (all by default)."""
import argparse
import os
import statistics
import sys
import tempfile
import threading
import time

import sphgrid

CASES = {  # name: (set-up, the call), both given the folder
    "verify-path-1024": (lambda d: sphgrid.write_grid_file(1024, os.path.join(d, "v.txt")),
                         lambda d: sphgrid.verify_grid_file(os.path.join(d, "v.txt"))),
    "read-path-1024": (lambda d: sphgrid.write_grid_file(1024, os.path.join(d, "r.txt")),
                       lambda d: sphgrid.read_grid_file(os.path.join(d, "r.txt"))),
    "points-2048": (lambda d: None, lambda d: sphgrid.points(2048)),
    "write-path-1024": (lambda d: None, lambda d: sphgrid.write_grid_file(1024, os.path.join(d, "w.txt"))),
}


def spin(stop):
    count = 0
    while not stop.is_set():
        count += 1


def timed(call, folder, busy):
    stop = threading.Event()
    thread = threading.Thread(target=spin, args=(stop,)) if busy else None
    if thread:
        thread.start()
    try:
        start = time.perf_counter()
        call(folder)
        return time.perf_counter() - start
    finally:
        stop.set()
        if thread:
            thread.join()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("cases", nargs="*", default=list(CASES))
    parser.add_argument("--dir", default=None)
    parser.add_argument("--rounds", type=int, default=5)
    arguments = parser.parse_args()
    with tempfile.TemporaryDirectory(dir=arguments.dir) as folder:
        print(f"sphgrid from {os.path.dirname(sphgrid.__file__)}; switch interval {sys.getswitchinterval()} s")
        for name in arguments.cases:
            set_up, call = CASES[name]
            set_up(folder)
            alone, beside = [], []
            for _ in range(arguments.rounds):
                alone.append(timed(call, folder, False))
                beside.append(timed(call, folder, True))
            a, b = statistics.median(alone), statistics.median(beside)
            print(f"{name:18} alone {a:.3f} s   with a busy thread {b:.3f} s   ratio {b / a:.2f}")


if __name__ == "__main__":
    main()
