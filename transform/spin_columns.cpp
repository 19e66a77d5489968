// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// What the grid transforms and the synthesis at points share: the work room
// of one worker, one m's recurrence and starts, and the coefficient columns
// the kernel takes.
#include <algorithm>

#include "spin_work.h"

namespace sphgrid::detail {

namespace {

// Tests half-open byte ranges, so two arrays that only touch do not overlap: bytes 0 to 16 and 16
// to 32 give false, since 16 < 16 fails. A null pointer overlaps nothing.
bool overlap(const void* a, std::size_t a_bytes, const void* b, std::size_t b_bytes) {
  if (!a || !b) return false;
  const auto pa = reinterpret_cast<std::uintptr_t>(a);
  const auto pb = reinterpret_cast<std::uintptr_t>(b);
  return pa < pb + b_bytes && pb < pa + a_bytes;
}

}  // namespace

// A finite value times 0.0 is a zero of either sign, while an infinity or a NaN gives NaN, which
// every later addition keeps. This relies on IEEE arithmetic: a build that lets the compiler fold
// x * 0.0 to 0 would accept everything. An empty array passes.
bool finite_doubles(const double* values, std::size_t count) noexcept {
  // NaN for any NaN or infinity, in eight independent sums, so that the loop
  // does not wait on one addition after another.
  constexpr std::size_t kSums = 8;
  double sums[kSums] = {};
  std::size_t k = 0;
  for (; k + kSums <= count; k += kSums)
    for (std::size_t j = 0; j < kSums; ++j) sums[j] += values[k + j] * 0.0;
  // The remainder of a count that eight does not divide: of 19 values, the blocks take 16 and this
  // loop 3.
  for (; k < count; ++k) sums[0] += values[k] * 0.0;
  double total = 0.0;
  for (const double sum : sums) total += sum;
  // False for NaN, which equals nothing; true for -0.0 as well.
  return total == 0.0;
}

// Null and size checks run over the whole list before any overlap is tested, so they take
// precedence. A null pointer is refused even where nothing is needed.
std::error_code check_buffers(std::initializer_list<Buffer> buffers) noexcept {
  for (const Buffer& b : buffers) {
    if (!b.data) return errc::null_argument;
    if (b.count < b.needed) return errc::bad_size;
  }
  // Each pair is tested once, and two buffers that are only read may share memory. The extents
  // come from needed, not count, so spare room past the needed part may overlap.
  for (auto i = buffers.begin(); i != buffers.end(); ++i)
    for (auto j = i + 1; j != buffers.end(); ++j)
      if ((i->written || j->written) && overlap(i->data, i->needed * i->element, j->data, j->needed * j->element))
        return errc::arrays_overlap;
  return {};
}


std::error_code make_spin_scratch(SpinScratch& s, std::int32_t lmax, std::int32_t padded, std::size_t n) noexcept {
  const auto L = static_cast<std::size_t>(lmax) + 1;
  const auto P = static_cast<std::size_t>(padded);
  s.A = allocate_spin<double>(L);
  s.B = allocate_spin<double>(L);
  s.gamma_plus = allocate_spin<double>(L);
  s.gamma_minus = allocate_spin<double>(L);
  s.d = allocate_spin<double>(L);
  // Four arrays of P lanes in one block: plus, its scale, minus, its scale, split up in
  // spin_lane_starts.
  s.starts = allocate_spin<double>(4 * P);
  s.half_sine = allocate_spin<double>(P);
  // No order has starts yet; -1 matches no m >= 0, so the first call takes the closed form.
  s.started_m = -1;
  s.u = allocate_spin<SpinComplex>(L);
  s.v = allocate_spin<SpinComplex>(L);
  s.alpha = allocate_spin<SpinComplex>(L);
  s.beta = allocate_spin<SpinComplex>(L);
  s.lanes = allocate_spin<double>(static_cast<std::size_t>(kOrderRun) * 8 * P);
  s.accumulators = allocate_spin<double>(L * 4 * kSpinLanes);
  if (!s.A || !s.B || !s.gamma_plus || !s.gamma_minus || !s.d || !s.starts || !s.half_sine || !s.u || !s.v || !s.alpha || !s.beta || !s.lanes || !s.accumulators) {
    return std::make_error_code(std::errc::not_enough_memory);
  }
  if (n > 0) {
    s.row = allocate_spin<SpinComplex>(2 * static_cast<std::size_t>(kOrderRun) * n);
    if (!s.row) return std::make_error_code(std::errc::not_enough_memory);
    if (std::error_code error = make_row_fft(s.fft, n)) return error;
  }
  return {};
}

// The column returned points into the scratch, so the next call on the same scratch overwrites its
// coefficients.
SpinColumn spin_column(SpinScratch& s, std::int32_t m, std::int32_t spin, std::int32_t lmax) noexcept {
  spin_recurrence_coefficients(m, spin, lmax, s.A.get(), s.B.get(), s.gamma_plus.get(), s.gamma_minus.get(),
                               s.d.get());
  return {m, spin_start_degree(m, spin), lmax, s.A.get(), s.B.get(), s.gamma_plus.get(), s.gamma_minus.get(),
          s.d.get()};
}

// Starts are stepped up from a lower order where possible, with a fresh closed form at multiples
// of kStartRun to bound the number of steps. started_m records the order alone, so successive
// calls on one scratch must keep the same spin, angles and padding. The arrays returned are
// updated in place by the next call.
SpinLaneStarts spin_lane_starts(SpinScratch& s, const SpinStartShape* shapes, const HalfAngleLogs* logs,
                                const double* x, const double* t, std::int32_t m, std::int32_t spin,
                                std::int32_t count, std::int32_t padded) noexcept {
  const auto P = static_cast<std::size_t>(padded);
  double* plus = s.starts.get();
  double* plus_scale = plus + P;
  double* minus = plus_scale + P;
  double* minus_scale = minus + P;
  const bool closed_form = m <= spin || m % kStartRun == 0;
  // The order the closed form gives, then the steps from it to m.
  std::int32_t from = m;
  // Were kStartRun 8, m = 13 with spin 2 would continue from stored starts of order 10 by three
  // steps; stored starts of order 7 lie before 8, so the closed form is taken at 8 and stepped
  // five times.
  if (!closed_form) from = s.started_m >= spin && s.started_m < m && s.started_m >= m - m % kStartRun
                               ? s.started_m
                               : std::max(spin, m - m % kStartRun);
  if (closed_form || from != s.started_m) {
    const SpinStartShape& shape = shapes[from];
    for (std::size_t p = 0; p < P; ++p) {
      const SpinStarts starts = spin_starts(shape, logs[p]);
      plus[p] = starts.plus.value;
      plus_scale[p] = starts.plus.scale;
      minus[p] = starts.minus.value;
      minus_scale[p] = starts.minus.scale;
      s.half_sine[p] = static_cast<double>(logs[p].half_sine);
    }
  }
  double* half_sine = s.half_sine.get();
  // Runs no step when from equals m. Plus and minus take the same factor in each lane.
  for (std::int32_t k = from; k < m; ++k) {
    const double g = next_start_factor(k, spin);
    for (std::size_t p = 0; p < P; ++p) {
      const double factor = g * half_sine[p];
      advance_scaled_start(plus[p], plus_scale[p], factor);
      advance_scaled_start(minus[p], minus_scale[p], factor);
    }
  }
  s.started_m = m;
  return {x, t, plus, plus_scale, minus, minus_scale, count, padded};
}

void pair_columns(const std::complex<double>* e, const std::complex<double>* b, const SpinColumn& column,
                  std::int32_t s, SpinComplex* u, SpinComplex* v) noexcept {
  const std::int32_t l0 = column.l0, lmax = column.l_max, m = column.m;
  const double spin_sign = (s & 1) ? -1.0 : 1.0;
  for (std::int32_t l = l0; l <= lmax; ++l) {
    const std::size_t index = real_layout_index(lmax, l, m);
    SpinComplex E = e[index];
    SpinComplex Bc = b ? b[index] : SpinComplex{};
    // Order 0 uses real parts only; any imaginary part in the input is ignored.
    if (m == 0) {
      E = {E.real(), 0.0};
      Bc = {Bc.real(), 0.0};
    }
    // a_lm = -(E + iB); (-1)^m a_l,-m = -(conj E + i conj B).
    const SpinComplex a = -(E + SpinComplex{-Bc.imag(), Bc.real()});
    // With E = 1 + 2i and B = 3 + 4i, i conj B is 4 + 3i, so this is -5 - i, and a above is 3 -
    // 5i.
    const SpinComplex mirrored = -(std::conj(E) + SpinComplex{Bc.imag(), Bc.real()});
    const auto i = static_cast<std::size_t>(l - l0);
    v[i] = (spin_sign * column.d[i]) * a;
    // At m = 0 both orders are the same coefficient, which v already carries; a nonzero u would
    // count it twice.
    u[i] = m == 0 ? SpinComplex{} : column.d[i] * mirrored;
  }
}

// Unlike pair_columns, orders m and -m are read as independent coefficients, so (-1)^m is applied
// here explicitly.
void complex_columns(const std::complex<double>* alm, const SpinColumn& column, std::int32_t s, SpinComplex* u,
                     SpinComplex* v) noexcept {
  const std::int32_t l0 = column.l0, lmax = column.l_max, m = column.m;
  const double spin_sign = (s & 1) ? -1.0 : 1.0;
  const double m_sign = (m & 1) ? -1.0 : 1.0;
  for (std::int32_t l = l0; l <= lmax; ++l) {
    const auto i = static_cast<std::size_t>(l - l0);
    v[i] = (spin_sign * column.d[i]) * alm[complex_coefficient_index(l, m)];
    u[i] = m == 0 ? SpinComplex{} : (m_sign * column.d[i]) * alm[complex_coefficient_index(l, -m)];
  }
}

}  // namespace sphgrid::detail
