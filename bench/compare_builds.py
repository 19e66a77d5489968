#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The sphgrid developers
"""The tool of several build folders side by side: each writing a new file
and each replacing an existing grid, from exec to exit, in rounds whose
order is shuffled afresh (the seed is printed and can be given), with a sync
before every timed call. Prints medians and each build's ratio to the
first's. Every file written is checked against the first build's.

Usage: compare_builds.py [--runs 11] [-B 1024] [--seed S] [--dir FOLDER] [--settle S] BUILD BUILD...
e.g. an older commit's build beside today's:
  git worktree add ../old <commit> && cmake -S ../old -B ../old/build && cmake --build ../old/build -j
  python3 bench/compare_builds.py ../old/build build
"""
import argparse
import filecmp
import os
import random
import statistics
import sys
import tempfile

from whole_run import add_round_arguments, run_measured


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("builds", nargs="+", help="build folders, each with tool/sphgrid")
    add_round_arguments(parser, 11)
    args = parser.parse_args()
    tools = [os.path.abspath(os.path.join(build, "tool", "sphgrid")) for build in args.builds]
    for tool in tools:
        if not os.access(tool, os.X_OK):
            sys.exit(f"{tool} not found")
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1 << 32)
    order = random.Random(seed)
    with tempfile.TemporaryDirectory(prefix="sphgrid-compare-", dir=args.dir) as folder:
        reference = os.path.join(folder, "reference.txt")
        run_measured([tools[0], str(args.B), reference], folder)
        target = os.path.join(folder, "grid.txt")
        cases = [(n, replacing) for n in range(len(tools)) for replacing in (False, True)]
        times = {case: [] for case in cases}
        for _ in range(args.runs):
            order.shuffle(cases)
            for n, replacing in cases:
                if replacing and not os.path.exists(target):
                    run_measured([tools[0], str(args.B), target], folder)
                elif not replacing and os.path.exists(target):
                    os.remove(target)
                times[(n, replacing)].append(run_measured([tools[n], str(args.B), target], folder, args.settle)[0])
                if not filecmp.cmp(target, reference, shallow=False):
                    sys.exit(f"{args.builds[n]}'s file differs from {args.builds[0]}'s")
    print(f"B = {args.B}, {args.runs} rounds, order shuffled per round (--seed {seed}), medians")
    for replacing in (False, True):
        first = statistics.median(times[(0, replacing)])
        for n, build in enumerate(args.builds):
            median = statistics.median(times[(n, replacing)])
            print(f"{'replacing' if replacing else 'new file':10} {build}: {median:.3f} s, {median / first:.2f} of the first")


if __name__ == "__main__":
    main()
