// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// What the tests reach inside the writer beyond its own headers, kept out
// of the calls the writer makes. Internal to gridfile.
#pragma once

#include "point_lines.h"
#include "sphgrid/grid/grid.h"

namespace sphgrid::detail {

// prepare_point_scratch with clusters no wider than cluster_width instead of
// kClusterWidth: the width changes the speed only, and a wide one splits
// clusters in most rows, the case the real width makes rare.
bool prepare_point_scratch_clustered(const SamplingGrid& grid, double cluster_width, PointScratch& scratch);

}  // namespace sphgrid::detail
