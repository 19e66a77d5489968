#!/usr/bin/env python3
"""Whole-run benchmark: sphgrid against copying the same file and against the
plain fprintf baseline, side by side in one run.

Prints three ratios for one B (default 1024):
  wall time      sphgrid / cp of an identical file into the same folder
  instructions   plain baseline / sphgrid (user space)
  peak memory    sphgrid's peak resident set / (angle table + 8 MiB)

Runs alternate (sphgrid, cp, sphgrid, cp, ...) and medians are reported;
cp copies a file that sphgrid wrote, after checking it against the baseline.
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
    start = time.perf_counter()
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + command, check=True, stdout=subprocess.DEVNULL)
    seconds = time.perf_counter() - start
    with open(report) as lines:
        peak_kib = int(lines.read().split()[-1])
    os.remove(report)
    return seconds, peak_kib * 1024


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
    for program in (sphgrid, plain):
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
        # cp copies sphgrid's own file. How the source was written matters:
        # the kernel copies a file written in large pieces faster than one
        # written 4 KiB at a time (as fprintf writes), so this is the
        # stricter comparison.
        size = os.path.getsize(source)

        tool_seconds, copy_seconds, peaks = [], [], []
        for _ in range(runs):
            os.remove(output)
            seconds, peak = run_measured([sphgrid, str(args.B), output], folder)
            tool_seconds.append(seconds)
            peaks.append(peak)
            if os.path.exists(copy):
                os.remove(copy)
            copy_seconds.append(run_measured(["cp", source, copy], folder)[0])

        if perf_supported():
            counter, count_B = "perf stat -e instructions:u", args.B
            count = perf_instructions
        else:
            counter, count_B = "valgrind --tool=callgrind (perf cannot count here)", args.callgrind_B
            count = callgrind_instructions
        tool_instructions = count([sphgrid, str(count_B), output])
        plain_instructions = count([plain, str(count_B), output])

    table_bytes = 32 * args.B * args.B
    tool_median, copy_median = statistics.median(tool_seconds), statistics.median(copy_seconds)
    peak = max(peaks)
    print(f"B = {args.B}: {size / MIB:.1f} MiB file, {runs} alternating runs each, medians")
    print(f"wall time     sphgrid {tool_median:.3f} s, cp {copy_median:.3f} s: "
          f"ratio {tool_median / copy_median:.2f} (target <= 1.5)")
    print(f"instructions  at B = {count_B} by {counter}: plain {plain_instructions:,}, sphgrid {tool_instructions:,}: "
          f"{plain_instructions / tool_instructions:.1f} times fewer (target >= 50)")
    print(f"peak memory   {peak / MIB:.1f} MiB against table + 8 MiB = {(table_bytes + 8 * MIB) / MIB:.1f} MiB: "
          f"ratio {peak / (table_bytes + 8 * MIB):.2f} (target <= 1)")


if __name__ == "__main__":
    main()
