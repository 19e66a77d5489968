#!/usr/bin/env python3
"""Draws the sampling grid, from the tool's own output, as an SVG picture.

Usage: python3 docs/draw_grid.py [--tool build/tool/sphgrid] [-B 6] [--out docs/grid.svg]

Runs sphgrid for a small B, reads the points back from its file and draws
them on the sphere seen from above the equator and to one side: each row of
constant polar angle and each column of constant azimuth as a line through
its points, the far side of the sphere faded. Standard library only.
"""
import argparse
import math
import os
import subprocess
import tempfile

SIZE = 480
RADIUS = 200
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
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{SIZE}" height="{SIZE + 30}" '
        f'viewBox="0 0 {SIZE} {SIZE + 30}">',
        '<rect width="100%" height="100%" fill="white"/>',
        f'<circle cx="{SIZE / 2}" cy="{SIZE / 2}" r="{RADIUS}" fill="#f3f6fb" stroke="#8a9bb5"/>',
        f'<path d="{"".join(far)}" stroke="#c9d3e3" stroke-width="1" fill="none"/>',
        f'<g fill="#c9d3e3">{"".join(dots_far)}</g>',
        f'<path d="{"".join(near)}" stroke="#4a6fa5" stroke-width="1.2" fill="none"/>',
        f'<g fill="#1d3557">{"".join(dots_near)}</g>',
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
