#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The sphgrid developers
"""Writes legendre_reference.txt: Pbar_lm(x) to 30 digits for a table of (l, m, x).

Pbar_lm(x) = sqrt((2l+1)/(4 pi) (l-m)!/(l+m)!) P_lm(x), with the Condon-Shortley phase,
evaluated by mpmath with 60 working digits along the three-term recurrence in l from the
exact sectoral value, and checked against mpmath's own Ferrers function (legenp) wherever
that is cheap. x is a double (written exactly, as a hex float), so the table holds the
function at the very argument the test passes. Each line: l m x value envelope, where
envelope is the largest |Pbar_l'm(x)| over m <= l' <= l: near a zero of the function the
test measures the error against it, while a value that grows with l (below the turning
point, the region the scaled start serves) is its own envelope.

Usage: python3 tests/data/make_legendre_reference.py > tests/data/legendre_reference.txt

With --transform-rows it writes transform_rows_reference.txt instead: the same function at
the top degree l = B - 1 on the rows nearest the pole, at their exact polar angles
theta = (2i + 1) pi / 4B (the transforms' own, not a rounded cosine). Each line:
B row m value envelope.

Usage: python3 tests/data/make_legendre_reference.py --transform-rows > tests/data/transform_rows_reference.txt
"""
import math
import sys

import mpmath

mpmath.mp.dps = 60

# Polar angles: the first row of B = 4096 and of B = 1024, near the poles, middling and
# near the equator, and their mirrors past it.
THETAS = [math.pi / 16384, math.pi / 4096, 1e-3, 0.01, 0.1, 0.5, 1.0, 1.5, math.pi / 2 - 1e-4,
          2.0, 3.0, math.pi - math.pi / 16384]
DEGREES = [0, 1, 2, 3, 10, 85, 100, 511, 1000, 1023, 2047, 3000, 4095]


def column(m, x, l_top):
    """Pbar_lm(x) for l = m .. l_top, in 60 digits."""
    x = mpmath.mpf(x)
    s = mpmath.sqrt((1 - x) * (1 + x))
    value = 1 / mpmath.sqrt(4 * mpmath.pi)
    for k in range(1, m + 1):
        value *= -mpmath.sqrt(mpmath.mpf(2 * k + 1) / (2 * k)) * s
    values = [value]
    previous = mpmath.mpf(0)
    for l in range(m + 1, l_top + 1):
        alpha = mpmath.sqrt(mpmath.mpf(4 * l * l - 1) / (l * l - m * m))
        beta = mpmath.sqrt(mpmath.mpf((4 * l * l - 1) * ((l - 1) ** 2 - m * m)) /
                           ((l * l - m * m) * (4 * (l - 1) ** 2 - 1)))
        previous, value = value, alpha * x * value - beta * previous
        values.append(value)
    return values


def ferrers(l, m, x):
    """The same function from mpmath's hypergeometric Ferrers function."""
    norm = mpmath.sqrt((2 * l + 1) / (4 * mpmath.pi) * mpmath.factorial(l - m) / mpmath.factorial(l + m))
    return norm * mpmath.legenp(l, m, mpmath.mpf(x), type=2)


def transform_rows():
    print("# B row m value envelope: Pbar_B-1,m(cos theta_row) from tests/data/make_legendre_reference.py --transform-rows")
    for B in (512, 1024):
        for row in (0, 1, 2):
            x = mpmath.cos(mpmath.pi * (2 * row + 1) / (4 * B))
            for m in (0, 1):
                values = column(m, x, B - 1)
                value = values[-1]
                envelope = max(abs(v) for v in values)
                print(f"{B} {row} {m} {mpmath.nstr(value, 30)} {mpmath.nstr(envelope, 5)}")


def main():
    if sys.argv[1:] == ["--transform-rows"]:
        transform_rows()
        return
    print("# l m x value envelope: Pbar_lm(x) from tests/data/make_legendre_reference.py")
    for theta in THETAS:
        x = math.cos(theta)
        for l in DEGREES:
            orders = sorted({m for m in (0, 1, 2, l // 2, l - 1, l, 84) if 0 <= m <= l})
            for m in orders:
                values = column(m, x, l)
                value = values[l - m]
                envelope = max(abs(v) for v in values)
                if l <= 100 and m <= 10:
                    check = ferrers(l, m, x)
                    assert abs(check - value) <= mpmath.mpf(10) ** -40 * envelope, (l, m, x)
                print(f"{l} {m} {x.hex()} {mpmath.nstr(value, 30)} {mpmath.nstr(envelope, 5)}")


if __name__ == "__main__":
    main()
