#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The sphgrid developers
"""Whole-process benchmark: sphgrid, from exec to exit, against what any
program of its design must pay, and against the plain fprintf baseline,
side by side in one run.

Prints six ratios for one B (default 1024):
  new file       sphgrid writing a new file / the design floor: a whole
                 process that allocates and fills the angle table and
                 writes as many bytes, beside the target and renamed: what
                 one thread following the tool's design must pay with the
                 text free (both timed from exec to exit)
  replacing      the same two over an existing 150 MiB grid, which both
                 rename over (so both pay for freeing the old file)
  disk alone     sphgrid writing a new file / the disk's write rate alone:
                 the same bytes, already in memory, written to a new file in
                 1 MiB writes (bench/write_floor times its writing alone,
                 with no process start, table or rename, so this is strict)
  instructions   plain baseline / sphgrid (user space)
  peak memory    sphgrid's peak resident set / (angle table + 8 MiB)

Runs alternate (sphgrid, floor, sphgrid, floor, ...) and medians are
reported. Each timed command starts after a sync, so that the previous
one's dirty pages do not throttle it. The file is checked against the
baseline's first.
Everything is written inside a temporary folder that is removed at the end.
Instructions come from `perf stat -e instructions:u` where the machine
supports it, otherwise from `valgrind --tool=callgrind` at a smaller B
(both programs do the same work per cell, so the ratio carries over).
"""
import argparse
import filecmp
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

MIB = 1024 * 1024


def run_measured(command, folder):
    """Runs command under GNU time; returns (seconds, peak resident bytes).

    GNU time's own small process starts the command, so the peak is the
    command's alone (a child started from this script would inherit its
    footprint in the kernel's count).
    """
    report = os.path.join(folder, "time.txt")
    os.sync()  # no dirty pages of the previous run throttle this one
    start = time.perf_counter()
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + command, check=True, stdout=subprocess.DEVNULL)
    seconds = time.perf_counter() - start
    with open(report) as lines:
        peak_kib = int(lines.read().split()[-1])
    os.remove(report)
    return seconds, peak_kib * 1024


def floor_seconds(command):
    """Runs the write floor, which prints the seconds its writing took."""
    os.sync()
    result = subprocess.run(command, check=True, capture_output=True, text=True)
    return float(result.stdout)


def perf_supported():
    if shutil.which("perf") is None:
        return False
    result = subprocess.run(["perf", "stat", "-x,", "-e", "instructions:u", "true"],
                            capture_output=True, text=True)
    return result.returncode == 0 and "not supported" not in result.stderr


def perf_instructions(command):
    result = subprocess.run(["perf", "stat", "-x,", "-e", "instructions:u", "--"] + command,
                            capture_output=True, text=True, check=True)
    for line in result.stderr.splitlines():
        fields = line.split(",")
        if len(fields) > 2 and fields[2].startswith("instructions"):
            return int(fields[0])
    sys.exit("perf printed no instruction count")


def callgrind_instructions(command):
    result = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + command,
                            capture_output=True, text=True, check=True)
    match = re.search(r"Collected : (\d+)", result.stderr)
    if match is None:
        sys.exit("callgrind printed no instruction count")
    return int(match.group(1))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build", help="Release build folder (default: build)")
    parser.add_argument("-B", type=int, default=1024, help="grid parameter (default: 1024)")
    parser.add_argument("--runs", type=int, default=5, help="timed runs of each command (default: 5, at least 5)")
    parser.add_argument("--dir", default=None, help="folder on the disk to measure (default: the system's temp folder)")
    parser.add_argument("--callgrind-B", type=int, default=512,
                        help="B for instruction counts when perf cannot count them (default: 512)")
    args = parser.parse_args()
    runs = max(args.runs, 5)
    sphgrid = os.path.abspath(os.path.join(args.build, "tool", "sphgrid"))
    plain = os.path.abspath(os.path.join(args.build, "bench", "sphgrid_plain"))
    design = os.path.abspath(os.path.join(args.build, "bench", "design_floor"))
    for program in (sphgrid, plain, design, os.path.join(args.build, "bench", "write_floor")):
        if not os.access(program, os.X_OK):
            sys.exit(f"{program} not found: build first with cmake -B {args.build} && cmake --build {args.build} -j")

    with tempfile.TemporaryDirectory(prefix="sphgrid-bench-", dir=args.dir) as folder:
        output = os.path.join(folder, "grid.txt")
        source = os.path.join(folder, "source.txt")
        copy = os.path.join(folder, "copy.txt")
        subprocess.run([plain, str(args.B), output], check=True)
        subprocess.run([sphgrid, str(args.B), source], check=True)
        if not filecmp.cmp(output, source, shallow=False):
            sys.exit("sphgrid's file differs from the plain baseline's")
        size = os.path.getsize(source)

        floor_program = os.path.abspath(os.path.join(args.build, "bench", "write_floor"))
        new_tool, new_floor, replace_tool, replace_floor, peaks, design_floor = [], [], [], [], [], []
        for _ in range(runs):
            for target in (output, copy):
                if os.path.exists(target):
                    os.remove(target)
            seconds, peak = run_measured([sphgrid, str(args.B), output], folder)
            new_tool.append(seconds)
            peaks.append(peak)
            design_floor.append(run_measured([design, str(args.B), str(size), copy], folder)[0])
            os.remove(copy)
            new_floor.append(floor_seconds([floor_program, source, copy]))
            # Both targets now hold a whole grid: replace them.
            replace_tool.append(run_measured([sphgrid, str(args.B), output], folder)[0])
            replace_floor.append(run_measured([design, str(args.B), str(size), copy], folder)[0])
        if not filecmp.cmp(output, source, shallow=False):
            sys.exit("sphgrid's replaced file differs from its first one")

        if perf_supported():
            counter, count_B = "perf stat -e instructions:u", args.B
            count = perf_instructions
        else:
            counter, count_B = "valgrind --tool=callgrind (perf cannot count here)", args.callgrind_B
            count = callgrind_instructions
        tool_instructions = count([sphgrid, str(count_B), output])
        plain_instructions = count([plain, str(count_B), output])

    table_bytes = 32 * args.B * args.B
    peak = max(peaks)
    print(f"B = {args.B}: {size / MIB:.1f} MiB file, {runs} alternating runs each, medians")
    for name, tool, floor, target in (("new file ", new_tool, design_floor, "<= 1.4"),
                                      ("replacing", replace_tool, replace_floor, "<= 1.4"),
                                      ("disk alone", new_tool, new_floor, "none: strict")):
        tool_median, floor_median = statistics.median(tool), statistics.median(floor)
        print(f"{name:13} sphgrid {tool_median:.3f} s, floor {floor_median:.3f} s: "
              f"ratio {tool_median / floor_median:.2f} (target {target})")
    print(f"instructions  at B = {count_B} by {counter}: plain {plain_instructions:,}, sphgrid {tool_instructions:,}: "
          f"{plain_instructions / tool_instructions:.1f} times fewer (target >= 150)")
    print(f"peak memory   {peak / MIB:.1f} MiB against table + 8 MiB = {(table_bytes + 8 * MIB) / MIB:.1f} MiB: "
          f"ratio {peak / (table_bytes + 8 * MIB):.2f} (target <= 1)")


if __name__ == "__main__":
    main()
