#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The sphgrid developers
"""Draws the sampling grid, from the tool's own output, as an SVG picture.

Usage: python3 docs/draw_grid.py [--tool build/tool/sphgrid] [-B 6] [--out docs/grid.svg]

Runs sphgrid for a small B, reads the points back from its file and draws
them on the sphere seen from above the equator and to one side: each row of
constant polar angle and each column of constant azimuth as a line through
its points, the far side of the sphere faded. The axes, row i = 0 and
column j = 0 are marked, with the directions in which i and j grow.
Standard library only.
"""
import argparse
import math
import os
import subprocess
import tempfile

SIZE = 560
RADIUS = 210
MARGIN = 140
ELEVATION = math.radians(22)  # viewer above the equator
TURN = math.radians(-35)  # viewer turned away from the x axis


def read_points(tool, B):
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "grid.txt")
        subprocess.run([tool, str(B), path], check=True)
        with open(path) as grid_file:
            lines = grid_file.read().splitlines()
    N = int(lines[1])
    points = [tuple(map(float, line.split())) for line in lines[2:2 + N * N]]
    return N, [points[i * N:(i + 1) * N] for i in range(N)]


def view(point):
    """Screen x, screen y and depth (positive towards the viewer)."""
    x, y, z = point
    x, y = x * math.cos(TURN) - y * math.sin(TURN), x * math.sin(TURN) + y * math.cos(TURN)
    depth = x * math.cos(ELEVATION) + z * math.sin(ELEVATION)
    up = z * math.cos(ELEVATION) - x * math.sin(ELEVATION)
    return SIZE / 2 + RADIUS * y, SIZE / 2 - RADIUS * up, depth


def segments(path, closed):
    """Line segments between successive points, split into near and far."""
    pairs = list(zip(path, path[1:] + path[:1] if closed else path[1:]))
    for a, b in pairs:
        (ax, ay, ad), (bx, by, bd) = view(a), view(b)
        yield (ad + bd) / 2 >= 0, f'M{ax:.1f},{ay:.1f}L{bx:.1f},{by:.1f}'


def screen(point, scale=1.0):
    sx, sy, _ = view(tuple(scale * c for c in point))
    return sx, sy


def arrow(start, end, colour, label, anchor="start", dx=4, dy=-4):
    """An arrow from start to end (screen points) with a label at its end."""
    (ax, ay), (bx, by) = start, end
    return (f'<line x1="{ax:.1f}" y1="{ay:.1f}" x2="{bx:.1f}" y2="{by:.1f}" stroke="{colour}" '
            f'stroke-width="1.6" marker-end="url(#head-{colour[1:]})"/>'
            f'<text x="{bx + dx:.1f}" y="{by + dy:.1f}" text-anchor="{anchor}" font-family="sans-serif" '
            f'font-size="13" fill="{colour}">{label}</text>')


def marker(colour):
    return (f'<marker id="head-{colour[1:]}" viewBox="0 0 10 10" refX="9" refY="5" markerWidth="7" '
            f'markerHeight="7" orient="auto-start-reverse"><path d="M0,0L10,5L0,10z" fill="{colour}"/></marker>')


def orientation(N, rows):
    """Axes, the first row and column, and which way i and j grow."""
    axis, first, grows = "#333333", "#c0392b", "#e67e22"
    column0 = "".join(segment for _, segment in segments([row[0] for row in rows], closed=False))
    row0 = "".join(segment for front, segment in segments(rows[0], closed=True) if front)
    middle = rows[N // 2]
    return "\n".join([
        f'<defs>{marker(axis)}{marker(first)}{marker(grows)}</defs>',
        f'<path d="{column0}" stroke="{first}" stroke-width="2.4" fill="none"/>',
        f'<path d="{row0}" stroke="{grows}" stroke-width="2.4" fill="none"/>',
        arrow(screen((0, 0, 1)), screen((0, 0, 1.18)), axis, "z: north pole, θ = 0"),
        arrow(screen((1, 0, 0)), screen((1.3, 0, 0)), axis, "x: φ = 0", "end", -6, 14),
        arrow(screen((0, 1, 0)), screen((0, 1.22, 0)), axis, "y: φ = π/2", "start", 4, 14),
        arrow(screen(rows[1][0], 1.08), screen(rows[N // 2 - 2][0], 1.08), first,
              "column j = 0: i grows southward", "end", -10, 4),
        arrow(screen(middle[0], 1.03), screen(middle[1], 1.03), grows, "j grows with φ", "start", 6, 18),
        f'<text x="{screen(rows[0][N // 2])[0]:.1f}" y="{screen(rows[0][N // 2])[1] - 8:.1f}" '
        f'text-anchor="middle" font-family="sans-serif" font-size="13" fill="{grows}">row i = 0</text>',
    ])


def svg(N, rows, B):
    near, far = [], []
    for row in rows:
        for front, segment in segments(row, closed=True):
            (near if front else far).append(segment)
    for j in range(N):
        for front, segment in segments([row[j] for row in rows], closed=False):
            (near if front else far).append(segment)
    dots_near, dots_far = [], []
    for row in rows:
        for point in row:
            sx, sy, depth = view(point)
            (dots_near if depth >= 0 else dots_far).append(f'<circle cx="{sx:.1f}" cy="{sy:.1f}" r="3"/>')
    return "\n".join([
        # Margins at the sides for the labels.
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{SIZE + 2 * MARGIN}" height="{SIZE + 30}" '
        f'viewBox="{-MARGIN} 0 {SIZE + 2 * MARGIN} {SIZE + 30}">',
        f'<rect x="{-MARGIN}" width="{SIZE + 2 * MARGIN}" height="100%" fill="white"/>',
        f'<circle cx="{SIZE / 2}" cy="{SIZE / 2}" r="{RADIUS}" fill="#f3f6fb" stroke="#8a9bb5"/>',
        f'<path d="{"".join(far)}" stroke="#c9d3e3" stroke-width="1" fill="none"/>',
        f'<g fill="#c9d3e3">{"".join(dots_far)}</g>',
        f'<path d="{"".join(near)}" stroke="#4a6fa5" stroke-width="1.2" fill="none"/>',
        f'<g fill="#1d3557">{"".join(dots_near)}</g>',
        orientation(N, rows),
        f'<text x="{SIZE / 2}" y="{SIZE + 15}" text-anchor="middle" font-family="sans-serif" font-size="14">'
        f'sphgrid {B}: {N} rows x {N} columns, {N * N} points</text>',
        '</svg>',
        "",
    ])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tool", default="build/tool/sphgrid", help="the sphgrid program (default: build/tool/sphgrid)")
    parser.add_argument("-B", type=int, default=6, help="grid parameter (default: 6)")
    parser.add_argument("--out", default="docs/grid.svg", help="SVG file to write (default: docs/grid.svg)")
    args = parser.parse_args()
    N, rows = read_points(args.tool, args.B)
    with open(args.out, "w") as picture:
        picture.write(svg(N, rows, args.B))


if __name__ == "__main__":
    main()
