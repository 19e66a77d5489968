// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Internal: the Legendre part of the spin transforms for one m >= 0 over a
// set of angles (lanes), with the recurrence of spin_recurrence.h, built
// once per instruction set and picked at run time.
//
// Synthesis takes two coefficient columns u_l and v_l, l0 <= l <= l_max,
// each already times the column's d_l (the kernels run Q = mu / d), and
// gives per lane, with plus/minus = mu(l, m, +-s) at the lane's theta and
// P = (-1)^(l+m):
//   north_plus  = sum u_l plus,     north_minus = sum v_l minus    (at theta),
//   south_plus  = sum u_l P minus,  south_minus = sum v_l P plus   (at pi - theta),
// the south ones being the same sums at the mirrored angle. Analysis is its
// adjoint: from per-lane inputs g and h at theta (north) and at pi - theta
// (south) it gives per l
//   alpha_l = sum over lanes of plus g_north + P minus g_south,
//   beta_l  = sum over lanes of minus h_north + P plus h_south.
// Lanes are padded to a multiple of kSpinLanes; pads must carry zero inputs.
// Lanes whose starts are still scaled (k < 0) add nothing until they reach
// k = 0; when lanes run from the equator to the pole, a block with nothing
// to add after one that held values ends the column (stop_early). Where
// m^2 + s^2 > l (l + 1) the equator lies outside the region where the
// harmonic oscillates, which then starts at some distance from it: blocks
// before that region add nothing but must not end the column. Over the
// degrees of one order the regions grow with l and nest, so the values a
// column holds lie in one run of blocks. Blocks that reach x = cos theta >= 1/2
// run the difference form (see spin_recurrence.h), whose rounding errors do
// not grow as 1 / sin theta near the pole.
#pragma once

#include <complex>
#include <cstdint>

namespace sphgrid::detail {

using SpinComplex = std::complex<double>;

// Lanes are padded to a multiple of it; every kernel's block divides it.
inline constexpr std::int32_t kSpinLanes = 16;

// The normalised recurrence of one m (spin_recurrence.h).
struct SpinColumn {
  std::int32_t m;
  std::int32_t l0;
  std::int32_t l_max;
  const double* A;            // [l - l0], l0 <= l < l_max
  const double* B;
  const double* gamma_plus;   // A - B - 2
  const double* gamma_minus;  // A + B - 2
  const double* d;            // [l - l0], l0 <= l <= l_max: mu_l = d_l Q_l
};

struct SpinLaneStarts {
  const double* x;  // cos theta
  const double* t;  // 1 - cos theta, to full precision
  const double* plus;
  const double* plus_scale;
  const double* minus;
  const double* minus_scale;
  std::int32_t count;   // lanes to run
  std::int32_t padded;  // stride of the per-lane arrays, a multiple of kSpinLanes
};

// synthesise: out[q * padded + lane], q = north_plus re, im, north_minus re,
// im, south_plus re, im, south_minus re, im; lanes from count on are zero.
// analyse: in[q * padded + lane], q = g_north re, im, h_north re, im,
// g_south re, im, h_south re, im; accumulators: (l_max - l0 + 1) * 4 *
// kSpinLanes doubles of room; alpha, beta: l_max - l0 + 1 entries each.
struct SpinKernelSet {
  void (*synthesise)(const SpinColumn& column, const SpinLaneStarts& lanes, const SpinComplex* u,
                     const SpinComplex* v, bool stop_early, double* out);
  void (*analyse)(const SpinColumn& column, const SpinLaneStarts& lanes, const double* in, bool stop_early,
                  double* accumulators, SpinComplex* alpha, SpinComplex* beta);
  const char* name;
};

// The fastest set this processor runs.
const SpinKernelSet& best_spin_kernel_set() noexcept;

// Every set this build has that this processor runs (for the tests).
int runnable_spin_kernel_sets(const SpinKernelSet** sets, int room) noexcept;

}  // namespace sphgrid::detail
