// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Internal: the state of a spin transform under way, and the pieces the
// grid transforms and the synthesis at points share.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <new>
#include <system_error>

#include "row_fft.h"
#include "spin_kernel.h"
#include "spin_recurrence.h"
#include "thread_shares.h"
#include "sphgrid/transform/spin.h"
#include "sphgrid/transform/transform.h"

namespace sphgrid::detail {

template <class T>
std::unique_ptr<T[]> allocate_spin(std::size_t count) {
  return std::unique_ptr<T[]>(new (std::nothrow) T[count == 0 ? 1 : count]);
}

// True when no value is a NaN or an infinity.
bool finite_doubles(const double* values, std::size_t count) noexcept;

// A buffer of a call: count elements given, needed asked for; written
// buffers may overlap no other.
struct Buffer {
  const void* data;
  std::size_t count;
  std::size_t needed;
  std::size_t element;
  bool written;
};
// null_argument, bad_size, arrays_overlap, or nothing.
std::error_code check_buffers(std::initializer_list<Buffer> buffers) noexcept;

// One worker's room for one m at a time.
// Orders a grid synthesis writes into the rows together, so that each row's
// cache lines are filled by a run of neighbouring m rather than one at a time.
inline constexpr std::int32_t kOrderRun = 8;

struct SpinScratch {
  std::unique_ptr<double[]> A, B, gamma_plus, gamma_minus, d;  // lmax + 1
  std::unique_ptr<double[]> starts;                  // 4 * padded: plus, its scale, minus, its scale
  std::unique_ptr<double[]> half_sine;               // padded: sin(theta) / 2 of the lanes of started_m
  std::int32_t started_m = -1;                       // the order whose starts these are, or -1
  std::unique_ptr<SpinComplex[]> u, v, alpha, beta;  // lmax + 1
  std::unique_ptr<double[]> lanes;                   // kOrderRun * 8 * padded
  std::unique_ptr<double[]> accumulators;            // (lmax + 1) * 4 * kSpinLanes
  RowFft fft;                                        // grid rows only
  std::unique_ptr<SpinComplex[]> row;                // 2 * kOrderRun * N (grid rows only)
};

// Allocates a scratch for degrees up to lmax over padded lanes (and a row
// FFT of length n when n > 0).
[[nodiscard]] std::error_code make_spin_scratch(SpinScratch& scratch, std::int32_t lmax, std::int32_t padded,
                                                std::size_t n) noexcept;

// The column of m, its coefficients in scratch, and each lane's scaled
// starts from the angles' half-angle logarithms. The starts of m come from
// its closed form when m <= s or m is a multiple of kStartRun, otherwise
// from those of m - 1 times one factor (next_start_factor): the same bits
// whichever m the scratch held before, so that every worker count agrees
// (each step rounds three times: at most a few parts in 1e15).
// A scratch keeps the last order's starts for the next; when the angles
// (logs) change, set started_m to -1.
inline constexpr std::int32_t kStartRun = 8;
SpinColumn spin_column(SpinScratch& scratch, std::int32_t m, std::int32_t s, std::int32_t lmax) noexcept;
SpinLaneStarts spin_lane_starts(SpinScratch& scratch, const SpinStartShape* shapes, const HalfAngleLogs* logs,
                                const double* x, const double* t, std::int32_t m, std::int32_t s,
                                std::int32_t count, std::int32_t padded) noexcept;

// The kernel's coefficient columns for m >= 0 from a field's coefficients,
// u_l = (-1)^m a_l,-m d_l and v_l = (-1)^s a_lm d_l (u = 0 at m = 0), d the
// column's normalisation (spin_recurrence.h):
// - pair: E, B (real layout; b may be null for zero), a_lm = -(E + iB);
// - complex: the complex layout.
void pair_columns(const std::complex<double>* e, const std::complex<double>* b, const SpinColumn& column,
                  std::int32_t s, SpinComplex* u, SpinComplex* v) noexcept;
void complex_columns(const std::complex<double>* alm, const SpinColumn& column, std::int32_t s, SpinComplex* u,
                     SpinComplex* v) noexcept;

enum class SpinStage { scalar, columns, rows, done };

struct FreeSums {
  void operator()(double* sums) const noexcept { std::free(sums); }
};

enum class SpinKind { pair, complex, gradient };

struct SpinWork {
  bool analysis = false;
  SpinKind kind = SpinKind::pair;
  std::int32_t spin = 0;
  std::int32_t B = 0, N = 0, lmax = 0, mmax = 0, workers = 1, padded = 0;
  double spin_sign = 1.0;  // (-1)^s
  const std::complex<double>* e_in = nullptr;
  const std::complex<double>* b_in = nullptr;
  const std::complex<double>* complex_in = nullptr;
  const double* q_in = nullptr;
  const double* u_in = nullptr;
  std::complex<double>* e_out = nullptr;
  std::complex<double>* b_out = nullptr;
  std::complex<double>* complex_out = nullptr;
  double* q_out = nullptr;
  double* u_out = nullptr;
  std::unique_ptr<std::complex<double>[]> gradient_e;  // sqrt(l(l+1)) a_lm

  std::unique_ptr<double[]> x, t, weight;      // per pair: cos theta of the north row, 1 - cos theta, w pi / B
  std::unique_ptr<HalfAngleLogs[]> logs;       // per pair
  std::unique_ptr<SpinStartShape[]> shapes;    // per m
  std::unique_ptr<double[], FreeSums> sums;    // analysis: (mmax + 1) * 8 * padded, in huge pages
  std::unique_ptr<SpinScratch[]> scratch;      // per worker
  const SpinKernelSet* kernels = nullptr;

  // Spin 0 at full degree goes through the scalar transforms, one or two
  // of them (negated for the pair form).
  Transform scalar[2];
  std::int32_t scalar_count = 0, scalar_next = 0;

  SpinStage stage = SpinStage::columns;
  std::int32_t next_m = 0;
  std::int32_t next_pair = 0;
  std::int32_t m_quantum = 1;
  std::int32_t pair_quantum = 1;
};

}  // namespace sphgrid::detail
