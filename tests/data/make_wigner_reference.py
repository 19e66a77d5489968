#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The sphgrid developers
"""Writes wigner_reference.txt: d^l_mn(beta) to 30 digits for a table of (l, m, n, beta).

d^l_mn(beta) = <l m| exp(-i beta J_y) |l n> by Wigner's explicit sum
  sqrt((l+m)!(l-m)!(l+n)!(l-n)!) sum over s of (-1)^(m-n+s) cos(beta/2)^(2l+n-m-2s) sin(beta/2)^(m-n+2s)
                                 / ((l+n-s)! s! (m-n+s)! (l-m-s)!),
its terms formed from one another by exact rational ratios and summed by mpmath with enough
digits (2l log10(2) + 60) that the cancellation between terms as large as 4^l costs nothing:
a method independent of the library's. beta is a double, written exactly as a hex float.
Each line: l m n beta value. Checked against d^1_10 = -sin(beta)/sqrt(2) and d^l_ll = cos(beta/2)^2l.

Usage: python3 tests/data/make_wigner_reference.py > tests/data/wigner_reference.txt (a few minutes)
"""
import math
from fractions import Fraction

import mpmath

# Near 0 (the first polar angle of B = 4096, and 1e-2), near and at pi/2, near pi.
BETAS = [math.pi / 16384, 1e-2, math.pi / 2 - 1e-3, math.pi / 2, math.pi - math.pi / 16384]
CASES = {
    1: ([-1, 0, 1], [-1, 0, 1]),
    10: ([-10, -3, 0, 7, 10], [-10, -1, 0, 2, 10]),
    1023: ([0, -511, 1023], [-1023, -700, 0, 1, 1022]),
    4095: ([1, -2047, 2896, -4095],
           [-4095, -4094, -3000, -2896, -1, 0, 1, 17, 2047, 2895, 4000, 4095]),
}


def wigner_d(l, m, n, beta):
    mpmath.mp.dps = int(2 * l * 0.30103) + 60
    half = mpmath.mpf(beta) / 2
    c, s = mpmath.cos(half), mpmath.sin(half)
    first = max(0, n - m)
    last = min(l + n, l - m)
    if first > last:
        return mpmath.mpf(0)
    # The first term's exact coefficient: sqrt(F) / ((l+n-s)! s! (m-n+s)! (l-m-s)!) at s = first.
    F = math.factorial(l + m) * math.factorial(l - m) * math.factorial(l + n) * math.factorial(l - n)
    D = (math.factorial(l + n - first) * math.factorial(first) * math.factorial(m - n + first) *
         math.factorial(l - m - first))
    coefficient = mpmath.sqrt(mpmath.mpf(F)) / mpmath.mpf(D)
    ratio_trig = (s / c) ** 2 if c != 0 else None
    total = mpmath.mpf(0)
    term = coefficient * (-1) ** (m - n + first) * c ** (2 * l + n - m - 2 * first) * s ** (m - n + 2 * first)
    for k in range(first, last + 1):
        total += term
        if k == last:
            break
        step = Fraction(-(l + n - k) * (l - m - k), (k + 1) * (m - n + k + 1))
        if ratio_trig is None:
            term = mpmath.mpf(0)
        else:
            term = term * step.numerator / step.denominator * ratio_trig
    mpmath.mp.dps = 40
    return +total


def main():
    for beta in (0.3, 2.5):
        assert abs(wigner_d(1, 1, 0, beta) + mpmath.sin(beta) / mpmath.sqrt(2)) < 1e-35
        assert abs(wigner_d(7, 7, 7, beta) - mpmath.cos(mpmath.mpf(beta) / 2) ** 14) < 1e-35
    print("# l m n beta value: d^l_mn(beta) from tests/data/make_wigner_reference.py")
    for l, (rows, columns) in CASES.items():
        for beta in BETAS:
            for m in rows:
                for n in columns:
                    value = wigner_d(l, m, n, beta)
                    print(f"{l} {m} {n} {beta.hex()} {mpmath.nstr(value, 30)}", flush=True)


if __name__ == "__main__":
    main()
