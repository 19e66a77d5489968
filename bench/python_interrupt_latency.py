# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The sphgrid developers
"""How soon Ctrl-C stops a long call: a fresh interpreter starts the call, SIGINT comes after
each of a few delays, and the child prints the time KeyboardInterrupt reached it; the latency
is that time less the signal's. Usage: /usr/bin/python3 python_interrupt_latency.py CASE [--dir FOLDER] (with
the module on PYTHONPATH, e.g. build/python); CASE is one of the names below."""
import argparse
import os
import signal
import subprocess
import sys
import tempfile
import time

CASES = {  # name: (set-up, the call)
    "analyse-real-input": ("v = np.ones((8192, 8192))", "sphgrid.analyse(v)"),
    "analyse-complex": ("v = np.ones((8192, 8192), complex)", "sphgrid.analyse(v)"),
    "synthesise": ("a = np.ones(4096 * 4097 // 2, complex)", "sphgrid.synthesise(a, 4096, real=True)"),
    "synthesise-8192-workers": ("a = np.ones(8192 * 8193 // 2, complex)",
                                "sphgrid.synthesise(a, 8192, real=True, workers=7)"),
    "analyse-8192-workers": ("v = np.ones((16384, 16384))", "sphgrid.analyse(v, real=True, workers=7)"),
    "write-path": ("", "sphgrid.write_grid_file(8192, os.path.join(FOLDER, 'grid.txt'))"),
    "write-path-4096": ("", "sphgrid.write_grid_file(4096, os.path.join(FOLDER, 'grid.txt'))"),
    "replace-path-4096": ("sphgrid.write_grid_file(4096, os.path.join(FOLDER, 'grid.txt'))",
                          "sphgrid.write_grid_file(4096, os.path.join(FOLDER, 'grid.txt'))"),
    "wigner-d-4095": ("", "sphgrid.wigner_d(4095, 0.3)"),
    "so3-synthesise-256": ("c = np.ones(256 * (4 * 256 * 256 - 1) // 3, complex)", "sphgrid.so3_synthesise(c, 256)"),
    "write-file-object": ("f = open(os.path.join(FOLDER, 'grid.txt'), 'wb')", "sphgrid.write_grid_file(8192, f)"),
}
DELAYS = [0.02, 0.1, 0.2, 0.4, 0.8, 1.2, 1.6, 2.4]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("--dir", default=None)
    arguments = parser.parse_args()
    setup, call = CASES[arguments.case]
    with tempfile.TemporaryDirectory(dir=arguments.dir) as folder:
        script = (f"import os, sys, time, numpy as np, sphgrid\nFOLDER = {folder!r}\n{setup}\n"
                  "print('go', flush=True)\n"
                  f"try:\n    {call}\nexcept KeyboardInterrupt:\n    print(time.monotonic(), flush=True)\n")
        for delay in DELAYS:
            child = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, text=True)
            assert child.stdout.readline() == "go\n"
            time.sleep(delay)
            sent = time.monotonic()
            child.send_signal(signal.SIGINT)
            heard = child.stdout.readline()
            child.wait()
            latency = f"{float(heard) - sent:.3f} s" if heard else "finished first"
            print(f"{arguments.case}: SIGINT after {delay} s, heard after {latency}")


if __name__ == "__main__":
    main()
