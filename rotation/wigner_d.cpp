// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// d^l_mn(beta) = i^(m-n) sum over k of Delta_km Delta_kn exp(-i k beta). The
// terms k and -k pair up (Delta_-k,m Delta_-k,n = (-1)^(m+n) Delta_km Delta_kn):
//   m + n even: i^(m-n)     (Delta_0m Delta_0n + 2 sum over k > 0 of cos(k beta) Delta_km Delta_kn)
//   m + n odd:  i^(m-n-1) 2 sum over k > 0 of sin(k beta) Delta_km Delta_kn
// Every term is bounded by |Delta_km Delta_kn| and the columns of Delta are
// orthonormal, so the rounding error stays near the ulps of 1, the
// matrix's largest entry, at every beta: no loss near 0 or pi. At beta = 0
// the matrix is the identity, written as such.
//
// The whole matrix goes in three stages of rows, each shared among the
// workers row by row and done a block at a time: the sums of rows m >= 0
// for |n| <= m; then the rest of those rows by d_mn = (-1)^(m-n) d_nm
// (n > m) and d_mn = d_-n,-m (n < -m); then the rows m < 0 by
// d_-m,-n = (-1)^(m-n) d_mn. Each row is computed the same way whoever
// takes it, so the bits do not depend on the worker count.
#include <algorithm>
#include <cmath>
#include <complex>
#include <new>

#include "buffers.h"
#include "phases.h"
#include "sphgrid/rotation/rotation.h"
#include "wigner_delta.h"
#include "workers.h"

namespace sphgrid {
namespace detail {

struct RowWork {
  std::int32_t l = 0;
  bool identity = false;  // beta == 0
  std::unique_ptr<double[]> q, work, cos_kb, sin_kb;
  std::unique_ptr<std::complex<double>[]> phase;
};

// One worker's sums for n = +n' and n = -n'.
struct RowSums {
  std::unique_ptr<double[]> plus, minus;
};

enum class WignerStage { sums, mirror, flip, done };

struct WignerDWork {
  RowWork rows;
  std::unique_ptr<RowSums[]> sums;  // one per worker
  std::int32_t workers = 1;
  double* d = nullptr;
  WignerStage stage = WignerStage::sums;
  std::int32_t next = 0;  // first row of the stage not done
};

void WignerDWorkDeleter::operator()(WignerDWork* work) const noexcept { delete work; }

namespace {

std::error_code prepare_row_work(RowWork& w, std::int32_t l, double beta) noexcept {
  const auto L = static_cast<std::size_t>(l) + 1;
  w.l = l;
  w.identity = beta == 0.0;
  if (w.identity) return {};
  w.q = allocate<double>(delta_count(l));
  w.work = allocate<double>(2 * L);
  w.cos_kb = allocate<double>(L);
  w.sin_kb = allocate<double>(L);
  w.phase = allocate<std::complex<double>>(L);
  if (!w.q || !w.work || !w.cos_kb || !w.sin_kb || !w.phase) return no_memory();
  fill_delta(l, w.q.get(), w.work.get());
  fill_phases(beta, 0, w.phase.get(), L);
  for (std::size_t k = 0; k < L; ++k) {
    w.cos_kb[k] = w.phase[k].real();
    w.sin_kb[k] = -w.phase[k].imag();
  }
  return {};
}

std::error_code make_row_sums(RowSums& s, std::int32_t l) noexcept {
  const auto L = static_cast<std::size_t>(l) + 1;
  s.plus = allocate<double>(L);
  s.minus = allocate<double>(L);
  return s.plus && s.minus ? std::error_code{} : no_memory();
}

// Row m into row[n + l], for |n| <= limit only.
void fill_row(const RowWork& w, RowSums& s, std::int32_t m, std::int32_t limit, double* row) noexcept {
  const std::int32_t l = w.l;
  if (w.identity) {
    for (std::int32_t n = -limit; n <= limit; ++n) row[n + l] = n == m ? 1.0 : 0.0;
    return;
  }
  const auto L = static_cast<std::size_t>(l) + 1;
  const auto count = static_cast<std::size_t>(limit) + 1;
  const auto am = static_cast<std::size_t>(m < 0 ? -m : m);
  double* plus = s.plus.get();
  double* minus = s.minus.get();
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

// Row m's part of the stage under way.
void matrix_row(WignerDWork& w, RowSums& s, std::int32_t m) noexcept {
  const std::int32_t l = w.rows.l;
  const std::size_t side = 2 * static_cast<std::size_t>(l) + 1;
  auto at = [&](std::int32_t row, std::int32_t n) -> double& {
    return w.d[static_cast<std::size_t>(row + l) * side + static_cast<std::size_t>(n + l)];
  };
  switch (w.stage) {
    case WignerStage::sums: fill_row(w.rows, s, m, m, &at(m, -l)); break;
    case WignerStage::mirror:
      for (std::int32_t n = m + 1; n <= l; ++n) {
        at(m, n) = ((m - n) & 1) ? -at(n, m) : at(n, m);
        at(m, -n) = at(n, -m);
      }
      break;
    case WignerStage::flip:
      if (m > 0)
        for (std::int32_t n = -l; n <= l; ++n) at(-m, n) = ((m + n) & 1) ? -at(m, -n) : at(m, -n);
      break;
    default: break;
  }
}

struct RowShare {
  WignerDWork* work;
  std::int32_t first, end;
  void operator()(std::int32_t worker) const noexcept {
    for (std::int32_t m = first + worker; m < end; m += work->workers)
      matrix_row(*work, work->sums[static_cast<std::size_t>(worker)], m);
  }
};

// About 2e7 multiply-adds per worker a step: some tens of milliseconds.
constexpr double kStepBudget = 2.0e7;

double row_cost(const WignerDWork& w, std::int32_t m) {
  const double L = static_cast<double>(w.rows.l) + 1;
  return w.stage == WignerStage::sums && !w.rows.identity ? L * (m + 1) : L;
}

}  // namespace
}  // namespace detail

std::error_code wigner_d_row(std::int32_t l, std::int32_t m, double beta, double* row, std::size_t count) noexcept {
  using namespace detail;
  if (!valid_degree(l) || m < -l || m > l) return bad_argument();
  if (row == nullptr) return errc::null_argument;
  if (count < 2 * static_cast<std::size_t>(l) + 1) return errc::buffer_too_small;
  if (!std::isfinite(beta)) return errc::not_finite;
  RowWork w;
  RowSums s;
  if (const std::error_code error = prepare_row_work(w, l, beta)) return error;
  if (const std::error_code error = make_row_sums(s, l)) return error;
  fill_row(w, s, m, l, row);
  return {};
}

std::error_code begin_wigner_d(WignerDMatrix& matrix, std::int32_t l, double beta, double* d, std::size_t count,
                               std::int32_t workers) noexcept {
  using namespace detail;
  matrix.work.reset();
  if (!valid_degree(l) || workers < 1 || workers > kMaxRotationWorkers) return bad_argument();
  if (d == nullptr) return errc::null_argument;
  const std::size_t side = 2 * static_cast<std::size_t>(l) + 1;
  if (count / side < side) return errc::buffer_too_small;
  if (!std::isfinite(beta)) return errc::not_finite;
  std::unique_ptr<WignerDWork, WignerDWorkDeleter> work(new (std::nothrow) WignerDWork);
  if (!work) return no_memory();
  work->workers = std::min(workers, l + 1);
  work->d = d;
  work->sums = allocate<RowSums>(static_cast<std::size_t>(work->workers));
  if (!work->sums) return no_memory();
  for (std::int32_t r = 0; r < work->workers; ++r)
    if (const std::error_code error = make_row_sums(work->sums[static_cast<std::size_t>(r)], l)) return error;
  if (const std::error_code error = prepare_row_work(work->rows, l, beta)) return error;
  matrix.work = std::move(work);
  return {};
}

std::error_code wigner_d_step(WignerDMatrix& matrix) noexcept {
  using namespace detail;
  if (!matrix.work) return errc::not_started;
  WignerDWork& w = *matrix.work;
  if (w.stage == WignerStage::done) return {};
  const std::int32_t rows = w.rows.l + 1;
  const std::int32_t end = step_end(w.next, rows, w.workers, kStepBudget, [&w](std::int32_t m) { return row_cost(w, m); });
  RowShare share{&w, w.next, end};
  run_shares(std::min(w.workers, end - w.next), share);
  w.next = end;
  if (w.next == rows) {
    w.next = 0;
    w.stage = w.stage == WignerStage::sums ? WignerStage::mirror
              : w.stage == WignerStage::mirror ? WignerStage::flip
                                               : WignerStage::done;
    if (w.stage == WignerStage::done) w.rows = RowWork{};
  }
  return {};
}

bool wigner_d_done(const WignerDMatrix& matrix) noexcept {
  return matrix.work && matrix.work->stage == detail::WignerStage::done;
}

std::error_code wigner_d(std::int32_t l, double beta, double* d, std::size_t count, std::int32_t workers) noexcept {
  WignerDMatrix matrix;
  if (const std::error_code error = begin_wigner_d(matrix, l, beta, d, count, workers)) return error;
  while (!wigner_d_done(matrix)) {
    if (const std::error_code error = wigner_d_step(matrix)) return error;
  }
  return {};
}

}  // namespace sphgrid
