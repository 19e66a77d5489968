// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// A row's cluster texts: each cluster's smallest magnitude times the row's
// sin theta rounded to millionths, checked to lie far enough from a tie for
// the whole cluster to round alike, and printed into the cluster's text
// record. Internal to gridfile.
#pragma once

namespace sphgrid::detail {

struct PointScratch;

// The forms of print_cluster_texts; all print the same bytes. avx512 also
// needs AVX-512 VBMI.
enum class ClusterTextsForm { baseline, avx2, avx512 };

// The fastest form this machine can run. A form is allowed only where it
// is this one or comes before it.
ClusterTextsForm best_cluster_texts_form() noexcept;

// Prints every cluster's digits into its record. Returns false, with the
// texts unfinished, if some cluster's ends print differently (the row then
// prints every magnitude).
bool print_cluster_texts(const PointScratch& scratch, double sin_theta, ClusterTextsForm form) noexcept;

// Its last step on its own, for tests: the digits of every cluster's
// recorded millionths (each at most 10^6) into its record.
void print_cluster_digits(const PointScratch& scratch, ClusterTextsForm form) noexcept;

}  // namespace sphgrid::detail
