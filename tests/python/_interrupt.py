# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The sphgrid developers
"""Runs a long call in a child and presses Ctrl-C during it, for the tests that
every long call can be stopped."""
import signal
import subprocess
import sys
import time


def exit_code_after_ctrl_c(setup, call, timeout):
    """Runs `setup` (Python code; numpy as np and sphgrid are imported) then the
    expression `call` in a child, and sends it SIGINT 0.3 s after the child says it
    is ready. The child's exit code: 42 when call raised KeyboardInterrupt, 1 when it
    ran to its end."""
    script = ("import sys, numpy as np, sphgrid\n"
              + setup
              + "print('ready', flush=True)\n"
              "try:\n"
              f"    {call}\n"
              "except KeyboardInterrupt:\n"
              "    sys.exit(42)\n"
              "sys.exit(1)\n")
    child = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, text=True)
    assert child.stdout.readline() == "ready\n"
    time.sleep(0.3)
    child.send_signal(signal.SIGINT)
    return child.wait(timeout=timeout)
