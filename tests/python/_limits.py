# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The sphgrid developers
"""Runs calls in a child under ever looser address-space limits, for the
tests that every call gives the right result or a plain MemoryError."""
import subprocess
import sys


def count_refused_under_memory_limits(setup, extras, trim=False):
    """Runs `setup` (Python code that imports what it needs and defines the list
    `calls`) in a child, then each call under the child's size plus each of
    `extras` bytes of address space. A call must give what it gave without a
    limit, or a MemoryError in Python's or numpy's words (never pybind11's,
    never a crash). With `trim`, malloc_trim hands freed memory back before each
    call, so each call must map its memory anew. Returns how many calls were
    refused at least once."""
    child = ("import ctypes, resource, sys, numpy as np, sphgrid\n"
             + ("trim = ctypes.CDLL('libc.so.6').malloc_trim\n" if trim else "")
             + setup
             + "good = [call() for call in calls]\n"
             "size = next(int(l.split()[1]) for l in open('/proc/self/status') if l.startswith('VmSize:')) * 1024\n"
             "refused = set()\n"
             f"for extra in {extras!r}:\n"
             "    for n, call in enumerate(calls):\n"
             + ("        trim(0)\n" if trim else "")
             + "        resource.setrlimit(resource.RLIMIT_AS, (size + extra, resource.RLIM_INFINITY))\n"
             "        try:\n"
             "            result = call()\n"
             "        except MemoryError as error:\n"
             "            assert 'pybind11' not in str(error) and 'bad_alloc' not in str(error), repr(error)\n"
             "            refused.add(n)\n"
             "            continue\n"
             "        finally:\n"
             "            resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))\n"
             "        assert np.array_equal(result, good[n]), (n, extra)\n"
             "print(len(refused))\n")
    done = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr[-2000:]
    return int(done.stdout)
