#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The sphgrid developers
"""Whole-process benchmark: sphgrid, from exec to exit, against the least
a program of its design must pay, and against the plain fprintf baseline,
side by side in one run.

Prints, for one B (default 1024):
  new file       sphgrid writing a new file / bench/design_floor writing one:
                 a whole process that does all the tool does around its text
                 the cheapest known way (the zero-filled angle table faulted
                 in with one call, filled and kept until the file is closed;
                 a new file beside the target sized with fallocate, as many
                 bytes in 1 MiB writes, the rename), with the text free; both
                 timed from exec to exit
  replacing      the same two, each over an existing grid of the same size
                 that it renames over (so both pay for freeing the old file)
  (writeback)    sphgrid replacing / design_floor --writeback replacing: the
                 floor also starts its file's writeback as it writes (16 MiB
                 at a time) and for the rest before the rename, as sphgrid
                 does to keep a replacement's durability (the line above is
                 the strict one)
  disk alone     sphgrid writing a new file / the disk's write rate alone:
                 the same bytes, already in memory, written to a new file
                 sized with fallocate, in 1 MiB writes (bench/write_floor
                 times its writing alone, with no process start, table or
                 rename, so this is strict)
  instructions   plain baseline / sphgrid (user space)
  peak memory    sphgrid's peak resident set / (angle table + 8 MiB)

Every round also times /bin/true started the same way (through GNU time),
and that round's figure is taken off each whole-process time before the
medians and ratios: the cost of starting a process from this script is the
same for every program and would otherwise pull the ratios towards 1.

Each round runs every case once, in an order shuffled afresh per round (the
seed is printed and can be given), so that no case always follows another:
the machine's slow phases (first touch of page-cache pages the host took
back, discards of freed blocks) fall on all cases alike. Before each timed
call its precondition is set (the target removed for a new file, a whole
grid there for a replacement) and then a sync runs, so that no dirty page
or pending discard of the previous call throttles it. Medians are reported,
with the range of the per-round ratios. The file is checked against the
baseline's first, and the replaced file again at the end.
Everything is written inside a temporary folder that is removed at the end.
Instructions come from `perf stat -e instructions:u` where the machine
supports it, otherwise from `valgrind --tool=callgrind` at a smaller B
(both programs do the same work per cell, so the ratio carries over).
"""
import argparse
import filecmp
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

MIB = 1024 * 1024


def run_measured(command, folder, settle=0.0):
    """Runs command under GNU time, settle seconds after a sync; returns
    (seconds, peak resident bytes).

    GNU time's own small process starts the command, so the peak is the
    command's alone (a child started from this script would inherit its
    footprint in the kernel's count).
    """
    report = os.path.join(folder, "time.txt")
    os.sync()  # no dirty pages of the previous run throttle this one
    time.sleep(settle)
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


def add_round_arguments(parser, runs):
    """The options every shuffled whole-process benchmark here takes: B, the rounds (default
    runs), the order's seed and the folder to measure in."""
    parser.add_argument("-B", type=int, default=1024, help="grid parameter (default: 1024)")
    parser.add_argument("--runs", type=int, default=runs, help=f"rounds, each case once per round (default: {runs})")
    parser.add_argument("--seed", type=int, default=None, help="seed of the per-round order (default: a fresh one)")
    parser.add_argument("--dir", default=None, help="folder on the disk to measure (default: the system's temp folder)")
    parser.add_argument("--settle", type=float, default=0.0,
                        help="seconds to wait after the sync before each timed call (default 0: the memory the last "
                             "call freed is still at hand; on a VM that hands freed memory back to its host, 2 "
                             "measures a call after an idle pause)")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build", help="Release build folder (default: build)")
    add_round_arguments(parser, 10)  # at least 5 are run
    parser.add_argument("--callgrind-B", type=int, default=512,
                        help="B for instruction counts when perf cannot count them (default: 512)")
    args = parser.parse_args()
    runs = max(args.runs, 5)
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1 << 32)
    order = random.Random(seed)
    program = {name: os.path.abspath(os.path.join(args.build, folder, name))
               for folder, name in (("tool", "sphgrid"), ("bench", "sphgrid_plain"), ("bench", "design_floor"),
                                    ("bench", "write_floor"))}
    for path in program.values():
        if not os.access(path, os.X_OK):
            sys.exit(f"{path} not found: build first with cmake -B {args.build} && cmake --build {args.build} -j")

    with tempfile.TemporaryDirectory(prefix="sphgrid-bench-", dir=args.dir) as folder:
        output = os.path.join(folder, "grid.txt")    # sphgrid's target
        copy = os.path.join(folder, "floor.txt")     # design_floor's target
        disk = os.path.join(folder, "disk.txt")      # write_floor's target
        source = os.path.join(folder, "source.txt")
        subprocess.run([program["sphgrid_plain"], str(args.B), source], check=True)
        subprocess.run([program["sphgrid"], str(args.B), output], check=True)
        if not filecmp.cmp(output, source, shallow=False):
            sys.exit("sphgrid's file differs from the plain baseline's")
        size = os.path.getsize(source)
        tool_command = [program["sphgrid"], str(args.B), output]
        floor_command = [program["design_floor"], str(args.B), str(size), copy]

        def absent(target):
            if os.path.exists(target):
                os.remove(target)

        def present(target, command):
            if not os.path.exists(target):
                subprocess.run(command, check=True, stdout=subprocess.DEVNULL)

        writeback_command = floor_command + ["--writeback"]
        times = {case: [] for case in ("tool new", "floor new", "tool replacing", "floor replacing",
                                       "floor replacing, writeback", "disk", "launcher")}
        peaks = []

        def measure(case):
            if case == "tool new" or case == "tool replacing":
                absent(output) if case == "tool new" else present(output, tool_command)
                seconds, peak = run_measured(tool_command, folder, args.settle)
                peaks.append(peak)
            elif case == "floor new" or case == "floor replacing":
                absent(copy) if case == "floor new" else present(copy, floor_command)
                seconds = run_measured(floor_command, folder, args.settle)[0]
            elif case == "floor replacing, writeback":
                present(copy, floor_command)
                seconds = run_measured(writeback_command, folder, args.settle)[0]
            elif case == "launcher":
                seconds = run_measured(["/bin/true"], folder, args.settle)[0]
            else:
                absent(disk)
                seconds = floor_seconds([program["write_floor"], source, disk])
            times[case].append(seconds)

        for _ in range(runs):
            cases = list(times)
            order.shuffle(cases)
            for case in cases:
                measure(case)
        present(output, tool_command)
        if not filecmp.cmp(output, source, shallow=False):
            sys.exit("sphgrid's replaced file differs from the baseline's")

        if perf_supported():
            counter, count_B = "perf stat -e instructions:u", args.B
            count = perf_instructions
        else:
            counter, count_B = ("valgrind --tool=callgrind (perf cannot count here; valgrind hides AVX-512, so "
                                "the lines' SSE2 form is counted)", args.callgrind_B)
            count = callgrind_instructions
        tool_instructions = count([program["sphgrid"], str(count_B), output])
        plain_instructions = count([program["sphgrid_plain"], str(count_B), output])

    table_bytes = 32 * args.B * args.B
    peak = max(peaks)
    settled = f", {args.settle:g} s after each sync" if args.settle else ""
    print(f"B = {args.B}: {size / MIB:.1f} MiB file, {runs} rounds, order shuffled per round (--seed {seed}){settled}, "
          "medians")
    # What starting a process through GNU time costs whatever the program
    # (/bin/true's whole run), taken off each whole-process time of the same
    # round, so that it does not pull the ratios towards 1.
    launcher = times["launcher"]
    print(f"launcher      /usr/bin/time running /bin/true: {statistics.median(launcher) * 1000:.1f} ms, taken off "
          "every whole-process time below")
    own = {case: [t - launcher[n] for n, t in enumerate(values)] if case != "disk" else values
           for case, values in times.items() if case != "launcher"}
    for name, tool, floor, target in (("new file", "tool new", "floor new", "<= 1.3"),
                                      ("replacing", "tool replacing", "floor replacing", "<= 1.3"),
                                      ("(writeback)", "tool replacing", "floor replacing, writeback", "<= 1.3"),
                                      ("disk alone", "tool new", "disk", "none: strict")):
        tool_median, floor_median = statistics.median(own[tool]), statistics.median(own[floor])
        per_round = [a / b for a, b in zip(own[tool], own[floor])]
        print(f"{name:13} sphgrid {tool_median:.3f} s, floor {floor_median:.3f} s: "
              f"ratio {tool_median / floor_median:.2f} (target {target}; per round median "
              f"{statistics.median(per_round):.2f}, {min(per_round):.2f} to {max(per_round):.2f})")
    print(f"instructions  at B = {count_B} by {counter}: plain {plain_instructions:,}, sphgrid {tool_instructions:,}: "
          f"{plain_instructions / tool_instructions:.1f} times fewer (target >= 150)")
    print(f"peak memory   {peak / MIB:.1f} MiB against table + 8 MiB = {(table_bytes + 8 * MIB) / MIB:.1f} MiB: "
          f"ratio {peak / (table_bytes + 8 * MIB):.2f} (target <= 1)")


if __name__ == "__main__":
    main()
