// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The parent project's own library called grid, which sphgrid must not clash with.
int parent_grid_marker() { return 1; }
