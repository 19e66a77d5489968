// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// A row's cluster texts: each cluster's end magnitudes times the row's
// sin theta rounded to millionths, checked to round alike, and printed into
// the cluster's text record. Internal to gridfile.
#pragma once

namespace sphgrid::detail {

struct PointScratch;

// True where this machine can run the AVX2 form of print_cluster_texts.
bool cluster_texts_can_use_avx2() noexcept;

// Prints every cluster's digits into its record. Returns false, with the
// texts unfinished, if some cluster's ends print differently (the row then
// prints every magnitude). with_avx2, allowed only where
// cluster_texts_can_use_avx2(), picks the form; both print the same bytes.
bool print_cluster_texts(const PointScratch& scratch, double sin_theta, bool with_avx2) noexcept;

}  // namespace sphgrid::detail
