// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// d^l_mn(beta) = i^(m-n) sum over k of Delta_km Delta_kn exp(-i k beta). The
// terms k and -k pair up (Delta_-k,m Delta_-k,n = (-1)^(m+n) Delta_km Delta_kn):
//   m + n even: i^(m-n)     (Delta_0m Delta_0n + 2 sum over k > 0 of cos(k beta) Delta_km Delta_kn)
//   m + n odd:  i^(m-n-1) 2 sum over k > 0 of sin(k beta) Delta_km Delta_kn
// Every term is bounded by |Delta_km Delta_kn| and the columns of Delta are
// orthonormal, so the rounding error stays below a few ulps of 1, the
// matrix's largest entry, at every beta: no loss near 0 or pi.
#include <cmath>
#include <complex>

#include "buffers.h"
#include "phases.h"
#include "sphgrid/rotation/rotation.h"
#include "wigner_delta.h"

namespace sphgrid {
namespace detail {
namespace {

struct RowWork {
  std::unique_ptr<double[]> q, work, cos_kb, sin_kb, plus, minus;
  std::unique_ptr<std::complex<double>[]> phase;
};

std::error_code prepare_row_work(RowWork& w, std::int32_t l, double beta) noexcept {
  const auto L = static_cast<std::size_t>(l) + 1;
  w.q = allocate<double>(delta_count(l));
  w.work = allocate<double>(2 * L);
  w.cos_kb = allocate<double>(L);
  w.sin_kb = allocate<double>(L);
  w.plus = allocate<double>(L);
  w.minus = allocate<double>(L);
  w.phase = allocate<std::complex<double>>(L);
  if (!w.q || !w.work || !w.cos_kb || !w.sin_kb || !w.plus || !w.minus || !w.phase) return no_memory();
  fill_delta(l, w.q.get(), w.work.get());
  fill_phases(static_cast<long double>(beta), 0.0L, w.phase.get(), L);
  for (std::size_t k = 0; k < L; ++k) {
    w.cos_kb[k] = w.phase[k].real();
    w.sin_kb[k] = -w.phase[k].imag();
  }
  return {};
}

// Row m into row[n + l], for |n| <= limit only.
void fill_row(const RowWork& w, std::int32_t l, std::int32_t m, std::int32_t limit, double* row) noexcept {
  const auto L = static_cast<std::size_t>(l) + 1;
  const auto count = static_cast<std::size_t>(limit) + 1;
  const auto am = static_cast<std::size_t>(m < 0 ? -m : m);
  double* plus = w.plus.get();    // sums for n = +n'
  double* minus = w.minus.get();  // sums for n = -n'
  for (std::size_t n = 0; n < count; ++n) plus[n] = minus[n] = 0.0;
  for (std::size_t k = 0; k < L; ++k) {
    const double* qk = w.q.get() + k * L;
    const double flip = ((static_cast<std::size_t>(l) + k) & 1) ? -1.0 : 1.0;  // Delta_k,-n / Delta_kn
    const double weight = (k == 0 ? 1.0 : 2.0) * qk[am] * (m < 0 ? flip : 1.0);
    // n' of m's parity takes the cosine sums, the others the sine sums.
    const double sums[2] = {weight * w.cos_kb[k], weight * w.sin_kb[k]};
    for (std::size_t n = 0; n < count; ++n) {
      const double term = sums[(n ^ am) & 1] * qk[n];
      plus[n] += term;
      minus[n] += flip * term;
    }
  }
  for (std::int32_t n = -limit; n <= limit; ++n) {
    const int difference = m - n;
    const int quarter_turns = (difference & 1) ? (difference - 1) / 2 : difference / 2;
    const double sign = (quarter_turns & 1) ? -1.0 : 1.0;
    const double sum = n >= 0 ? plus[n] : minus[-n];
    row[n + l] = sign * sum;
  }
}

bool valid_degree(std::int32_t l) { return l >= 0 && l <= kMaxWignerDegree; }

}  // namespace
}  // namespace detail

std::error_code wigner_d_row(std::int32_t l, std::int32_t m, double beta, double* row, std::size_t count) noexcept {
  using namespace detail;
  if (!valid_degree(l) || m < -l || m > l) return bad_argument();
  if (row == nullptr) return errc::null_argument;
  if (count < 2 * static_cast<std::size_t>(l) + 1) return errc::buffer_too_small;
  if (!std::isfinite(beta)) return errc::not_finite;
  RowWork w;
  if (const std::error_code error = prepare_row_work(w, l, beta)) return error;
  fill_row(w, l, m, l, row);
  return {};
}

std::error_code wigner_d(std::int32_t l, double beta, double* d, std::size_t count) noexcept {
  using namespace detail;
  if (!valid_degree(l)) return bad_argument();
  if (d == nullptr) return errc::null_argument;
  const std::size_t side = 2 * static_cast<std::size_t>(l) + 1;
  if (count / side < side) return errc::buffer_too_small;
  if (!std::isfinite(beta)) return errc::not_finite;
  RowWork w;
  if (const std::error_code error = prepare_row_work(w, l, beta)) return error;
  // Rows m >= 0 for |n| <= m, where each sum is formed; the rest by symmetry:
  // d_mn = (-1)^(m-n) d_nm for n > m, d_mn = d_-n,-m for n < -m, then
  // d_-m,-n = (-1)^(m-n) d_mn for the rows m < 0.
  for (std::int32_t m = 0; m <= l; ++m) fill_row(w, l, m, m, d + static_cast<std::size_t>(m + l) * side);
  auto at = [&](std::int32_t m, std::int32_t n) -> double& {
    return d[static_cast<std::size_t>(m + l) * side + static_cast<std::size_t>(n + l)];
  };
  for (std::int32_t m = 0; m <= l; ++m)
    for (std::int32_t n = m + 1; n <= l; ++n) {
      at(m, n) = ((m - n) & 1) ? -at(n, m) : at(n, m);
      at(m, -n) = at(n, -m);
    }
  for (std::int32_t m = 1; m <= l; ++m)
    for (std::int32_t n = -l; n <= l; ++n) at(-m, n) = ((m + n) & 1) ? -at(m, -n) : at(m, -n);
  return {};
}

}  // namespace sphgrid
