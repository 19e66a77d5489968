// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// A row's cluster texts: each cluster's smallest magnitude times the row's
// sin theta rounded to millionths, checked to lie far enough from a tie for
// the whole cluster to round alike, and printed into the cluster's text
// record. Internal to gridfile.
#pragma once

namespace sphgrid::detail {

struct PointScratch;

// Prints every cluster's digits into its record, in the scratch's writer
// form. Returns false, with the texts unfinished, if some cluster's ends
// print differently (the row then prints every magnitude).
bool print_cluster_texts(const PointScratch& scratch, double sin_theta) noexcept;

// Its last step: the digits of every cluster's recorded millionths (each at
// most 10^6) into its record, in the scratch's writer form.
void print_cluster_digits(const PointScratch& scratch) noexcept;

}  // namespace sphgrid::detail
