// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
#include "rotate_degree.h"

#include "buffers.h"
#include "delta_apply.h"
#include "phases.h"
#include "wigner_delta.h"

namespace sphgrid::detail {

// The tables hold orders 0..lmax only, so one set serves every degree up to lmax; phase_of
// supplies the negative orders.
std::error_code make_rotation_phases(const EulerAngles& rotation, std::int32_t lmax, RotationPhases& phases) noexcept {
  const auto L = static_cast<std::size_t>(lmax) + 1;
  phases.first = allocate<std::complex<double>>(L);
  phases.middle = allocate<std::complex<double>>(L);
  phases.last = allocate<std::complex<double>>(L);
  if (!phases.first || !phases.middle || !phases.last) return no_memory();
  // The shifts are added as fixed-point turns before any cosine or sine is taken, so the factors
  // (-i)^m and (-1)^k cost no extra multiplication: at beta = 0 the middle entry for k = 1 is
  // exp(-i pi) = -1.
  fill_phases(rotation.alpha, kQuarterTurn, phases.first.get(), L);
  fill_phases(rotation.beta, kHalfTurn, phases.middle.get(), L);
  fill_phases(rotation.gamma, kQuarterTurn, phases.last.get(), L);
  return {};
}

std::error_code make_degree_work(std::int32_t lmax, DegreeWork& work) noexcept {
  const auto L = static_cast<std::size_t>(lmax) + 1;
  work.q = allocate<double>(delta_count(lmax));
  work.delta_work = allocate<double>(2 * L);
  work.apply_work = allocate<double>(apply_work_count(lmax));
  // One entry more than the largest degree needs: lmax = 2 gives 6 for its 5 orders.
  work.x = allocate<std::complex<double>>(2 * L);
  work.y = allocate<std::complex<double>>(2 * L);
  if (!work.q || !work.delta_work || !work.apply_work || !work.x || !work.y) return no_memory();
  return {};
}

namespace {

// phase^n for n = -l..l from the table of n >= 0 (phase^-n = conj(phase^n)).
inline std::complex<double> phase_of(const std::complex<double>* table, std::int32_t n) noexcept {
  return n >= 0 ? table[n] : std::conj(table[-n]);
}

}  // namespace

// l must not exceed the lmax that phases and work were made for.
void rotate_degree(std::int32_t l, const double* q, const RotationPhases& phases, DegreeWork& work,
                   const std::complex<double>* a, std::complex<double>* rotated) noexcept {
  std::complex<double>* x = work.x.get();
  std::complex<double>* y = work.y.get();
  // All of a is read into x before rotated is written, which lets the two be the same array.
  for (std::int32_t n = -l; n <= l; ++n) x[n + l] = phase_of(phases.first.get(), n) * a[n + l];
  apply_delta(l, q, x, y, work.apply_work.get());
  for (std::int32_t k = -l; k <= l; ++k) y[k + l] *= phase_of(phases.middle.get(), k);
  // The first product's input is spent by now, so x is reused for the second result.
  apply_delta(l, q, y, x, work.apply_work.get());
  for (std::int32_t m = -l; m <= l; ++m) rotated[m + l] = phase_of(phases.last.get(), m) * x[m + l];
}

}  // namespace sphgrid::detail
