// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The spin transforms on the grid, in steps. Synthesis: per m, the kernel's
// sums for every row pair go into the output rows as their Fourier
// coefficients (the pair form keeps Q + iU's in Q's and U's rows); then
// each row's backward FFT. Analysis: each row's forward FFT, weighted, per m
// and pair; then per m the kernel's sums. The pair form is the complex form
// of Q + iU with a_lm = -(E + iB), so one complex FFT serves both maps.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "grid/huge_pages.h"
#include "pair_angles.h"
#include "spin_work.h"

namespace sphgrid {
namespace detail {

// Runs spin-weighted harmonic transforms between coefficients and an N by N grid, either resumably
// one bounded step at a time or in one call. A begin function goes through begin_call, which
// checks the arguments, binds the caller's arrays to a SpinWork and picks the first stage;
// spin_step then advances that stage until spin_done. Synthesis goes from columns (per order m) to
// rows (per ring), analysis from rows to columns, and spin 0 is handed to the scalar transforms.
// The work keeps pointers to the caller's arrays, so they must outlive the last step. Synthesis
// uses the output rows themselves as storage for Fourier coefficients, so they hold samples only
// once their row step has run.
void SpinWorkDeleter::operator()(SpinWork* work) const noexcept { delete work; }

namespace {

using Complex = std::complex<double>;

std::error_code no_memory() { return std::make_error_code(std::errc::not_enough_memory); }

// The degrees and orders of a grid call, or an error.
struct Shape {
  // Resolved values: no negative defaults remain, and workers is already clamped. All three are
  // zero when error is set.
  std::int32_t lmax, mmax, workers;
  std::error_code error;
};

// Negative lmax means B - 1 and negative mmax means the resolved lmax, so with B = 64 and both at
// -1 the call runs to degree and order 63. lmax has to be resolved first because mmax defaults to
// it and is checked against it.
Shape grid_shape(const SamplingGrid& grid, std::int32_t spin, const TransformOptions& options) {
  // Tested before the general check so that a well-formed but oversized grid gets its own error
  // instead of not_a_grid.
  if (grid.B > kMaxTransformBandLimit && grid.N == 2 * grid.B) return {0, 0, 0, errc::band_limit_too_large};
  if (!is_valid_transform_band_limit(grid.B) || grid.N != 2 * grid.B) return {0, 0, 0, errc::not_a_grid};
  const std::int32_t lmax = options.lmax < 0 ? grid.B - 1 : options.lmax;
  const std::int32_t mmax = options.mmax < 0 ? lmax : options.mmax;
  if (lmax >= grid.B || mmax > lmax) return {0, 0, 0, errc::degree_out_of_range};
  if (spin < 0 || spin > kMaxTransformBandLimit) return {0, 0, 0, std::make_error_code(std::errc::invalid_argument)};
  // As the scalar transforms: below one is one, and more than the most share it.
  return {lmax, mmax, std::clamp(options.workers, 1, kMaxSpinWorkers), {}};
}

// Widened before the product, since N = 65536 would already give 2^32, beyond 32 bits.
std::size_t sample_count(const SamplingGrid& grid) {
  return static_cast<std::size_t>(grid.N) * static_cast<std::size_t>(grid.N);
}

// Allocates and fills what the steps share. The angle tables, weights and start shapes are only
// read afterwards, while each worker writes its own scratch, so the steps need no locks on them.
// An early return leaves the partly built work to its owner, which frees it.
std::error_code prepare(SpinWork& w) {
  const auto B = static_cast<std::size_t>(w.B);
  const auto P = static_cast<std::size_t>(w.padded);
  w.x = allocate_spin<double>(P);
  w.t = allocate_spin<double>(P);
  w.weight = allocate_spin<double>(2 * B);
  w.logs = allocate_spin<HalfAngleLogs>(P);
  w.shapes = allocate_spin<SpinStartShape>(static_cast<std::size_t>(w.mmax) + 1);
  w.scratch = allocate_spin<SpinScratch>(static_cast<std::size_t>(w.workers));
  // The sums are some 8 B^2 doubles, all written in the first row steps: in
  // memory that huge pages may back, a few faults rather than one a page.
  if (w.analysis) w.sums.reset(static_cast<double*>(allocate_in_huge_pages((static_cast<std::size_t>(w.mmax) + 1) * 8 * P * sizeof(double))));
  // One check covers all the allocations above, and it has to come before the first write into any
  // of them. Missing sums count as a failure only in an analysis, as a synthesis never asks for
  // them.
  if (!w.x || !w.t || !w.weight || !w.logs || !w.shapes || !w.scratch || (w.analysis && !w.sums)) return no_memory();
  for (std::int32_t t = 0; t < w.workers; ++t)
    if (std::error_code error = make_spin_scratch(w.scratch[static_cast<std::size_t>(t)], w.lmax, w.padded, static_cast<std::size_t>(w.N)))
      return error;
  if (w.analysis) {
    const SamplingGrid grid = make_sampling_grid(w.B);
    if (std::error_code error = quadrature_weights(grid, w.weight.get(), 2 * B)) return error;
    // The width of one sample in phi: 2 pi / N = pi / B, as N = 2B. Folding it into the ring
    // weights lets one multiplication per Fourier coefficient do the whole quadrature.
    const double cell = std::numbers::pi / static_cast<double>(w.B);
    for (std::size_t i = 0; i < 2 * B; ++i) w.weight[i] *= cell;
    // The row steps write every pair's sums; only the pads past B stay zero.
    for (std::size_t line = 0; line < (static_cast<std::size_t>(w.mmax) + 1) * 8; ++line)
      std::fill(w.sums.get() + line * P + B, w.sums.get() + (line + 1) * P, 0.0);
  }
  // Runs over the padded count P, not B, so that the lanes past the last real pair hold defined
  // angles too when the kernels work on whole vectors.
  for (std::size_t p = 0; p < P; ++p) {
    const PairAngle angle = pair_angle(B, p);
    w.x[p] = angle.x;
    w.t[p] = angle.t;
    w.logs[p] = half_angle_logs(angle.theta);
  }
  spin_start_shapes(w.spin, w.mmax, w.shapes.get());
  // Work per column step: at least one run of orders for each worker, otherwise the orders divided
  // by 64, rounded up, so there are at most 64 column steps. With mmax = 2047 the second term is
  // (2048 + 63) / 64 = 32 orders.
  w.m_quantum = std::max<std::int32_t>(w.workers * kOrderRun, (w.mmax + 1 + 63) / 64);
  // Likewise for rows: at least eight pairs for each worker, otherwise a sixteenth of them. B =
  // 1024 with one worker gives 64 pairs a step and 16 steps.
  w.pair_quantum = std::max<std::int32_t>(8 * w.workers, w.B / 16);
  return {};
}

// The kernel's columns of m for a synthesis.
void synthesis_columns(SpinWork& w, SpinScratch& s, const SpinColumn& column) {
  // The complex form reads a_lm as the caller gave them; the other two build the columns from E
  // and B. A gradient takes E from the scaled copy made in begin_call, and its b_in is null
  // because that call has no second input.
  if (w.kind == SpinKind::complex) {
    complex_columns(w.complex_in, column, w.spin, s.u.get(), s.v.get());
  } else {
    pair_columns(w.kind == SpinKind::gradient ? w.gradient_e.get() : w.e_in, w.b_in, column, w.spin, s.u.get(),
                 s.v.get());
  }
}

// The kernel's sums of m into slot's room of the run buffer (zero when m
// has no degree up to lmax).
void synthesise_m(SpinWork& w, SpinScratch& s, std::int32_t m, double* out) {
  const auto P = static_cast<std::size_t>(w.padded);
  // As m never exceeds lmax, this happens only when the spin itself does, and then for every m.
  // The zeros are needed because the buffer is reused from run to run and synthesise_run copies
  // all of it into the rows.
  if (spin_start_degree(m, w.spin) > w.lmax) {
    std::fill(out, out + 8 * P, 0.0);
    return;
  }
  const SpinColumn column = spin_column(s, m, w.spin, w.lmax);
  const SpinLaneStarts lanes =
      spin_lane_starts(s, w.shapes.get(), w.logs.get(), w.x.get(), w.t.get(), m, w.spin, w.B, w.padded);
  synthesis_columns(w, s, column);
  w.kernels->synthesise(column, lanes, s.u.get(), s.v.get(), m > w.spin, out);
}

// The run's sums into one row: slot m takes (re, im) at offsets up, slot
// N - m those at offsets down (m > 0), for the orders first .. first + count - 1.
template <class Put>
void put_run(const double* buffer, std::size_t P, std::size_t p, std::size_t first, std::int32_t count,
             std::size_t up, std::size_t down, Put&& put) {
  for (std::int32_t k = 0; k < count; ++k) {
    const double* out = buffer + static_cast<std::size_t>(k) * 8 * P + p;
    const std::size_t m = first + static_cast<std::size_t>(k);
    // Order 0 has a single slot. Its mirrored slot would be N - 0 = N, one past the end of the
    // row, hence the test on m below.
    put(m, out[up * P], out[(up + 1) * P], false);
    if (m > 0) put(m, out[down * P], out[(down + 1) * P], true);
  }
}

// Orders first .. first + count - 1, then their slots in every row pair.
void synthesise_run(SpinWork& w, SpinScratch& s, std::int32_t first, std::int32_t count) {
  // Workers write to the same rows at the same time but never to the same slot, because each order
  // belongs to one worker and owns slots m and N - m. With B = 4 and N = 8, orders 0 to 3 use
  // slots 0 to 3 and their mirrors 7 to 5; slot 4 belongs to no order and is cleared in
  // synthesise_row.
  const auto N = static_cast<std::size_t>(w.N);
  const auto P = static_cast<std::size_t>(w.padded);
  const auto B = static_cast<std::size_t>(w.B);
  double* buffer = s.lanes.get();
  // All orders of the run are computed before any row is touched, so each row is visited once per
  // run and receives neighbouring slots together.
  for (std::int32_t k = 0; k < count; ++k) synthesise_m(w, s, first + k, buffer + static_cast<std::size_t>(k) * 8 * P);
  const auto m0 = static_cast<std::size_t>(first);
  for (std::size_t p = 0; p < B; ++p) {
    for (const std::size_t side : {std::size_t{0}, std::size_t{1}}) {
      // Pair 0 is the two rows next to the equator and pair B - 1 the two outermost. With B = 4, p
      // = 0 gives rows 3 and 4, and p = 3 gives rows 0 and 7.
      const std::size_t row = (side == 0 ? B - 1 - p : B + p) * N;
      // North: m from north_minus (q 2, 3), -m from north_plus (0, 1); south: 6, 7 and 4, 5.
      const std::size_t up = side == 0 ? 2 : 6, down = side == 0 ? 0 : 4;
      if (w.kind == SpinKind::complex) {
        Complex* to = w.complex_out + row;
        put_run(buffer, P, p, m0, count, up, down, [to, N](std::size_t m, double re, double im, bool mirrored) {
          to[mirrored ? N - m : m] = {re, im};
        });
      } else {
        double* q = w.q_out + row;
        double* u = w.u_out + row;
        put_run(buffer, P, p, m0, count, up, down, [q, u, N](std::size_t m, double re, double im, bool mirrored) {
          const std::size_t at = mirrored ? N - m : m;
          // The real and imaginary parts of one complex coefficient are parked in the two maps.
          // Neither row means anything alone until synthesise_row has joined them, transformed
          // them and split them again.
          q[at] = re;
          u[at] = im;
        });
      }
    }
  }
}

// Needs the sums of every row pair, so it may run only after the last row step. Each order writes
// its own coefficients, which lets the workers share the output arrays.
void analyse_m(SpinWork& w, SpinScratch& s, std::int32_t m) {
  const std::int32_t l0 = spin_start_degree(m, w.spin);
  if (l0 > w.lmax) return;  // the outputs were zeroed when begun
  const SpinColumn column = spin_column(s, m, w.spin, w.lmax);
  const SpinLaneStarts lanes =
      spin_lane_starts(s, w.shapes.get(), w.logs.get(), w.x.get(), w.t.get(), m, w.spin, w.B, w.padded);
  const double* in = w.sums.get() + static_cast<std::size_t>(m) * 8 * static_cast<std::size_t>(w.padded);
  w.kernels->analyse(column, lanes, in, m > w.spin, s.accumulators.get(), s.alpha.get(), s.beta.get());
  const double m_sign = (m & 1) ? -1.0 : 1.0;
  for (std::int32_t l = l0; l <= w.lmax; ++l) {
    const auto i = static_cast<std::size_t>(l - l0);
    // a_lm = (-1)^s beta, a_l,-m = (-1)^m alpha.
    const Complex up = w.spin_sign * s.beta[i];
    // For a pair this sign cancels against the one in mirrored below, leaving conj(alpha); it
    // matters for the complex form, which stores the coefficient of -m itself.
    const Complex down = m_sign * s.alpha[i];
    if (w.kind == SpinKind::complex) {
      w.complex_out[complex_coefficient_index(l, m)] = up;
      // At m = 0 both indices are the same element, so without the test the value just stored
      // would be overwritten.
      if (m > 0) w.complex_out[complex_coefficient_index(l, -m)] = down;
      continue;
    }
    // E = -(a_lm + (-1)^m conj a_l,-m) / 2, B = i (a_lm - (-1)^m conj a_l,-m) / 2.
    const Complex mirrored = m_sign * std::conj(down);
    // Example with m = 2, E = 1 and B = 2: up = down = -1 - 2i and mirrored = -1 + 2i. Their sum
    // is -2, giving e = 1; half their difference is -2i, and times i that gives b = 2.
    Complex e = -0.5 * (up + mirrored);
    const Complex d = 0.5 * (up - mirrored);
    // Multiplication by i written out: i (x + iy) = -y + ix.
    Complex b = {-d.imag(), d.real()};
    if (m == 0) {
      // Real maps have real coefficients at order 0, so what stands in the imaginary parts is
      // rounding and is dropped.
      e = {e.real(), 0.0};
      b = {b.real(), 0.0};
    }
    const std::size_t index = real_layout_index(w.lmax, l, m);
    w.e_out[index] = e;
    w.b_out[index] = b;
  }
}

// The row's backward FFT, after the orders beyond mmax are cleared.
void synthesise_row(SpinWork& w, SpinScratch& s, std::size_t row) {
  const auto N = static_cast<std::size_t>(w.N);
  // The gap between the highest positive and the highest negative order is not written by the
  // column steps and still holds whatever the caller's array contained. With N = 8 and mmax = 2,
  // slots 3 to 5 are cleared.
  const auto first_empty = static_cast<std::size_t>(w.mmax) + 1;
  const std::size_t end_empty = N - static_cast<std::size_t>(w.mmax);  // slots N - mmax .. N - 1 hold -m
  if (w.kind == SpinKind::complex) {
    Complex* data = w.complex_out + row * N;
    for (std::size_t k = first_empty; k < end_empty; ++k) data[k] = {};
    backward_fft(s.fft, data);
    return;
  }
  double* q = w.q_out + row * N;
  double* u = w.u_out + row * N;
  Complex* z = s.row.get();
  // Takes the whole row, gap included, and the next loop then clears the gap in the copy. The
  // transform runs in the worker's scratch because Q and U lie in separate arrays.
  for (std::size_t k = 0; k < N; ++k) z[k] = {q[k], u[k]};
  for (std::size_t k = first_empty; k < end_empty; ++k) z[k] = {};
  backward_fft(s.fft, z);
  for (std::size_t k = 0; k < N; ++k) {
    q[k] = z[k].real();
    u[k] = z[k].imag();
  }
}

// Row pairs first .. first + count - 1 (count <= kOrderRun): their forward
// FFTs, weighted, then into the per-m sums, a run of pairs to each m's lines.
void analyse_pairs(SpinWork& w, SpinScratch& s, std::size_t first, std::size_t count) {
  // The transformed rows of the whole batch are held in scratch, two for each pair, which is why
  // count is limited. Workers handle disjoint pairs and so write disjoint entries of the shared
  // sums.
  const auto N = static_cast<std::size_t>(w.N);
  const auto B = static_cast<std::size_t>(w.B);
  const auto P = static_cast<std::size_t>(w.padded);
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t p = first + k;
    // One weight serves both rows of the pair, since the quadrature is symmetric about the
    // equator. It is read at the northern row's index.
    const double weight = w.weight[B - 1 - p];
    for (std::size_t side = 0; side < 2; ++side) {
      const std::size_t row = side == 0 ? B - 1 - p : B + p;
      Complex* z = s.row.get() + (2 * k + side) * N;
      if (w.kind == SpinKind::complex) {
        for (std::size_t j = 0; j < N; ++j) z[j] = w.complex_in[row * N + j];
      } else {
        for (std::size_t j = 0; j < N; ++j) z[j] = {w.q_in[row * N + j], w.u_in[row * N + j]};
      }
      forward_fft(s.fft, z);
      for (std::size_t j = 0; j < N; ++j) z[j] *= weight;
    }
  }
  // Orders outside and pairs inside, so each line of the sums receives a contiguous stretch of
  // count values instead of one value per visit.
  for (std::size_t m = 0; m <= static_cast<std::size_t>(w.mmax); ++m) {
    for (std::size_t side = 0; side < 2; ++side) {
      double* to = w.sums.get() + m * 8 * P + 4 * side * P + first;
      for (std::size_t k = 0; k < count; ++k) {
        const Complex* z = s.row.get() + (2 * k + side) * N;
        // The remainder matters at m = 0 only, where N - 0 would lie past the row; g and h are
        // then the same coefficient. For other orders both are needed, as the spectrum of the
        // complex Q + iU has no conjugate symmetry.
        const Complex g = z[(N - m) % N];
        const Complex h = z[m];
        to[0 * P + k] = g.real();
        to[1 * P + k] = g.imag();
        to[2 * P + k] = h.real();
        to[3 * P + k] = h.imag();
      }
    }
  }
}

// Handles one quantum of orders and switches stage after the last. next_m is moved only after
// run_shares returns, and the workers use the captured first and end, so they never read a
// changing counter.
void column_step(SpinWork& w) {
  const std::int32_t first = w.next_m;
  const std::int32_t end = std::min(w.mmax + 1, first + w.m_quantum);
  run_shares(w.workers, [&w, first, end](std::int32_t worker) {
    SpinScratch& s = w.scratch[static_cast<std::size_t>(worker)];
    if (w.analysis) {
      // Orders are dealt out in turn: with four workers and first = 0, worker 1 takes 1, 5, 9 and
      // so on. High orders have fewer degrees left up to lmax and cost less, so contiguous blocks
      // would load the workers unevenly.
      for (std::int32_t m = first + worker; m < end; m += w.workers) analyse_m(w, s, m);
      return;
    }
    // The same dealing in whole runs, as synthesise_run stores a run at a time; the last run of a
    // step may be shorter.
    for (std::int32_t run = first + worker * kOrderRun; run < end; run += w.workers * kOrderRun)
      synthesise_run(w, s, run, std::min(kOrderRun, end - run));
  });
  w.next_m = end;
  if (w.next_m > w.mmax) w.stage = w.analysis ? SpinStage::done : SpinStage::rows;
}

void row_step(SpinWork& w) {
  const std::int32_t first = w.next_pair;
  const std::int32_t end = std::min(w.B, first + w.pair_quantum);
  // Rounded up so that no pair is left over. Ten pairs among four workers give shares of 3, 3, 3
  // and 1. With five pairs the share is 2 and the last worker starts at 6, beyond the end, so its
  // loop does nothing.
  const std::int32_t share = (end - first + w.workers - 1) / w.workers;
  run_shares(w.workers, [&w, first, end, share](std::int32_t worker) {
    SpinScratch& s = w.scratch[static_cast<std::size_t>(worker)];
    const std::int32_t from = first + worker * share;
    const std::int32_t to = std::min(end, from + share);
    if (w.analysis) {
      for (std::int32_t p = from; p < to; p += kOrderRun)
        analyse_pairs(w, s, static_cast<std::size_t>(p), static_cast<std::size_t>(std::min(kOrderRun, to - p)));
      return;
    }
    for (std::int32_t p = from; p < to; ++p) {
      synthesise_row(w, s, static_cast<std::size_t>(w.B - 1 - p));
      synthesise_row(w, s, static_cast<std::size_t>(w.B + p));
    }
  });
  w.next_pair = end;
  // The last row step is the midpoint of an analysis, whose sums are now complete for the columns,
  // but the end of a synthesis.
  if (w.next_pair == w.B) w.stage = w.analysis ? SpinStage::columns : SpinStage::done;
}

void negate(double* values, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) values[k] = -values[k];
}
void negate(Complex* values, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) values[k] = -values[k];
}

// Spin 0: the scalar transforms themselves, with the same degrees, orders
// and workers.
std::error_code begin_scalar(SpinWork& w, const SamplingGrid& grid) {
  w.stage = SpinStage::scalar;
  const std::size_t cells = sample_count(grid);
  const TransformOptions options{w.lmax, w.mmax, w.workers};
  const std::size_t real_count = real_layout_count(w.lmax, w.mmax);
  const std::size_t complex_count = complex_layout_count(w.lmax);
  if (w.kind == SpinKind::complex) {
    w.scalar_count = 1;
    return w.analysis ? begin_analysis(w.scalar[0], grid, options, 1, w.complex_in, cells, w.complex_out, complex_count)
                      : begin_synthesis(w.scalar[0], grid, options, 1, w.complex_in, complex_count, w.complex_out,
                                        cells);
  }
  w.scalar_count = 2;
  if (w.analysis) {
    if (std::error_code error =
            begin_real_analysis(w.scalar[0], grid, options, 1, w.q_in, cells, w.e_out, real_count))
      return error;
    return begin_real_analysis(w.scalar[1], grid, options, 1, w.u_in, cells, w.b_out, real_count);
  }
  if (std::error_code error =
          begin_real_synthesis(w.scalar[0], grid, options, 1, w.e_in, real_count, w.q_out, cells))
    return error;
  return begin_real_synthesis(w.scalar[1], grid, options, 1, w.b_in, real_count, w.u_out, cells);
}

// Advances one scalar transform by one step, and moves to the second only when the first is done.
std::error_code scalar_step(SpinWork& w) {
  Transform& t = w.scalar[w.scalar_next];
  if (std::error_code error = transform_step(t)) return error;
  if (!transform_done(t)) return {};
  // With a_lm = -(E + iB), spin 0 gives Q = -sum E Y and U = -sum B Y, while the scalar transforms
  // know no such sign. It is applied once to each finished output. The complex form works with
  // a_lm directly and needs no change.
  if (w.kind == SpinKind::pair) {
    const std::size_t cells = static_cast<std::size_t>(w.N) * static_cast<std::size_t>(w.N);
    const std::size_t count = real_layout_count(w.lmax, w.mmax);
    if (w.analysis) {
      negate(w.scalar_next == 0 ? w.e_out : w.b_out, count);
    } else {
      negate(w.scalar_next == 0 ? w.q_out : w.u_out, cells);
    }
  }
  // Frees the finished transform's memory at once, not at the end of the whole call.
  t.work.reset();
  if (++w.scalar_next == w.scalar_count) w.stage = SpinStage::done;
  return {};
}

using WorkPointer = std::unique_ptr<SpinWork, SpinWorkDeleter>;

// Returns null when memory runs out, which the callers turn into an error. The array pointers are
// still to be set by begin_call.
WorkPointer new_work(const SamplingGrid& grid, std::int32_t spin, const Shape& shape, bool analysis, SpinKind kind) {
  WorkPointer work(new (std::nothrow) SpinWork);
  if (work) {
    work->analysis = analysis;
    work->kind = kind;
    work->spin = spin;
    work->spin_sign = (spin & 1) ? -1.0 : 1.0;
    work->B = grid.B;
    work->N = grid.N;
    work->lmax = shape.lmax;
    work->mmax = shape.mmax;
    work->workers = shape.workers;
    // B rounded up to a whole number of lanes: with eight lanes, B = 10 would give 17 / 8 * 8 =
    // 16.
    work->padded = (grid.B + kSpinLanes - 1) / kSpinLanes * kSpinLanes;
    work->stage = analysis ? SpinStage::rows : SpinStage::columns;
    work->kernels = &best_spin_kernel_set();
  }
  return work;
}

// Zeroed outputs (the coefficients an analysis does not reach stay so),
// then the work arrays, or the scalar transforms for spin 0.
std::error_code begin(SpinTransform& transform, const SamplingGrid& grid, WorkPointer work) {
  // The transform receives the work only after everything has succeeded. A failed begin therefore
  // leaves it empty, and spin_step answers not_started.
  transform.work.reset();
  if (!work) return no_memory();
  SpinWork& w = *work;
  if (w.analysis) {
    if (w.kind == SpinKind::complex) {
      // Zeroing is part of the result: analyse_m skips degrees below the spin, and the complex
      // layout, sized by lmax alone, also has room for orders beyond mmax.
      std::fill(w.complex_out, w.complex_out + complex_layout_count(w.lmax), Complex{});
    } else {
      std::fill(w.e_out, w.e_out + real_layout_count(w.lmax, w.mmax), Complex{});
      std::fill(w.b_out, w.b_out + real_layout_count(w.lmax, w.mmax), Complex{});
    }
  }
  const bool scalar = w.spin == 0 && w.kind != SpinKind::gradient;
  if (std::error_code error = scalar ? begin_scalar(w, grid) : prepare(w)) return error;
  transform.work = std::move(work);
  return {};
}

}  // namespace
}  // namespace detail

namespace detail {
namespace {

// What a begin_* call hands over: one or two input and output arrays (the
// second null for the complex form), their counts, and the kind of call.
struct Call {
  // The arrays are untyped because samples are doubles in the pair form and complex in the other,
  // and the inputs and outputs trade places between synthesis and analysis. Each count applies to
  // either array of its side.
  SpinKind kind;
  bool analysis;
  const void* in[2];
  std::size_t in_count;
  void* out[2];
  std::size_t out_count;
};

// The checks every begin_* makes before anything is written (sizes, nulls,
// overlaps, then finite input), and the work that holds the buffers.
std::error_code begin_call(SpinTransform& transform, const SamplingGrid& grid, std::int32_t spin,
                           const TransformOptions& options, const Call& call,
                           const std::complex<double>* gradient_alm = nullptr) {
  // Any earlier transform is dropped first, even if this call then fails.
  transform.work.reset();
  const Shape shape = grid_shape(grid, spin, options);
  if (shape.error) return shape.error;
  const bool complex = call.kind == SpinKind::complex;
  const std::size_t coefficients = complex ? complex_layout_count(shape.lmax) : real_layout_count(shape.lmax, shape.mmax);
  const std::size_t cells = sample_count(grid);
  const std::size_t sample_size = complex ? sizeof(Complex) : sizeof(double);
  const std::size_t in_needed = call.analysis ? cells : coefficients;
  const std::size_t in_size = call.analysis ? sample_size : sizeof(Complex);
  const std::size_t out_needed = call.analysis ? coefficients : cells;
  const std::size_t out_size = call.analysis ? sizeof(Complex) : sample_size;
  const int inputs = complex || call.kind == SpinKind::gradient ? 1 : 2;
  const int outputs = complex ? 1 : 2;
  // It repeats the first input's pointer but asks for zero elements, so an absent second buffer
  // passes through the same four-entry check.
  const Buffer none{call.in[0], 1, 0, 1, false};  // stands in for a buffer the call does not have
  if (std::error_code error = check_buffers(
          {{call.in[0], call.in_count, in_needed, in_size, false},
           inputs == 2 ? Buffer{call.in[1], call.in_count, in_needed, in_size, false} : none,
           {call.out[0], call.out_count, out_needed, out_size, true},
           outputs == 2 ? Buffer{call.out[1], call.out_count, out_needed, out_size, true} : none}))
    return error;
  // Follows the size check, so reading in_needed elements stays within the array. Complex values
  // are scanned as two doubles each. Rejecting them here leaves the outputs untouched.
  for (int k = 0; k < inputs; ++k)
    if (!finite_doubles(static_cast<const double*>(call.in[k]), in_needed * (in_size / sizeof(double))))
      return errc::not_finite;
  WorkPointer work = new_work(grid, spin, shape, call.analysis, call.kind);
  if (!work) return no_memory();
  SpinWork& w = *work;
  if (complex) {
    w.complex_in = static_cast<const Complex*>(call.in[0]);
    w.complex_out = static_cast<Complex*>(call.out[0]);
  } else if (call.analysis) {
    w.q_in = static_cast<const double*>(call.in[0]);
    w.u_in = static_cast<const double*>(call.in[1]);
    w.e_out = static_cast<Complex*>(call.out[0]);
    w.b_out = static_cast<Complex*>(call.out[1]);
  } else {
    w.e_in = static_cast<const Complex*>(call.in[0]);
    w.b_in = static_cast<const Complex*>(call.in[1]);
    w.q_out = static_cast<double*>(call.out[0]);
    w.u_out = static_cast<double*>(call.out[1]);
  }
  if (gradient_alm) {
    // The steps read this scaled copy, so the caller's coefficients are not modified.
    w.gradient_e = allocate_spin<Complex>(coefficients);
    if (!w.gradient_e) return no_memory();
    for (std::int32_t m = 0; m <= shape.mmax; ++m)
      for (std::int32_t l = m; l <= shape.lmax; ++l) {
        const std::size_t index = real_layout_index(shape.lmax, l, m);
        // A gradient is a spin-1 synthesis with E = sqrt(l (l + 1)) a_lm and no B. For a_10 = 1
        // the factor is sqrt(2), and Q = -sqrt(2) 1Y_10 = -sqrt(3 / (4 pi)) sin theta, the theta
        // derivative of Y_10. Degree 0 gets factor 0, as a constant has no slope. The product is
        // taken in double so that it cannot overflow an integer.
        w.gradient_e[index] = std::sqrt(static_cast<double>(l) * (l + 1)) * gradient_alm[index];
      }
  }
  return begin(transform, grid, std::move(work));
}

}  // namespace
}  // namespace detail

// alm_count is the length of e and of b separately, and value_count that of q and of u. Success
// means only that the work is set up; the maps are ready when spin_done returns true.
std::error_code begin_spin_synthesis(SpinTransform& transform, const SamplingGrid& grid, std::int32_t spin,
                                     const TransformOptions& options, const std::complex<double>* e,
                                     const std::complex<double>* b, std::size_t alm_count, double* q, double* u,
                                     std::size_t value_count) noexcept {
  return detail::begin_call(transform, grid, spin, options,
                            {detail::SpinKind::pair, false, {e, b}, alm_count, {q, u}, value_count});
}

std::error_code begin_spin_analysis(SpinTransform& transform, const SamplingGrid& grid, std::int32_t spin,
                                    const TransformOptions& options, const double* q, const double* u,
                                    std::size_t value_count, std::complex<double>* e, std::complex<double>* b,
                                    std::size_t alm_count) noexcept {
  return detail::begin_call(transform, grid, spin, options,
                            {detail::SpinKind::pair, true, {q, u}, value_count, {e, b}, alm_count});
}

std::error_code begin_complex_spin_synthesis(SpinTransform& transform, const SamplingGrid& grid, std::int32_t spin,
                                             const TransformOptions& options, const std::complex<double>* alm,
                                             std::size_t alm_count, std::complex<double>* values,
                                             std::size_t value_count) noexcept {
  return detail::begin_call(transform, grid, spin, options,
                            {detail::SpinKind::complex, false, {alm, nullptr}, alm_count, {values, nullptr}, value_count});
}

std::error_code begin_complex_spin_analysis(SpinTransform& transform, const SamplingGrid& grid, std::int32_t spin,
                                            const TransformOptions& options, const std::complex<double>* values,
                                            std::size_t value_count, std::complex<double>* alm,
                                            std::size_t alm_count) noexcept {
  return detail::begin_call(transform, grid, spin, options,
                            {detail::SpinKind::complex, true, {values, nullptr}, value_count, {alm, nullptr}, alm_count});
}

// Fixed at spin 1. The second output is the imaginary part of the spin-1 field, that is the phi
// derivative already divided by sin theta. alm is passed twice: as the input to be checked and as
// the source of the scaled copy.
std::error_code begin_gradient(SpinTransform& transform, const SamplingGrid& grid, const TransformOptions& options,
                               const std::complex<double>* alm, std::size_t alm_count, double* d_theta,
                               double* d_phi, std::size_t value_count) noexcept {
  return detail::begin_call(transform, grid, 1, options,
                            {detail::SpinKind::gradient, false, {alm, nullptr}, alm_count, {d_theta, d_phi}, value_count},
                            alm);
}

// Does one quantum of work and returns. Calling it again after the end does nothing and reports
// success, so a caller may step without testing spin_done first.
std::error_code spin_step(SpinTransform& transform) noexcept {
  using namespace detail;
  if (!transform.work) return errc::not_started;
  SpinWork& w = *transform.work;
  switch (w.stage) {
    case SpinStage::scalar:
      return scalar_step(w);
    case SpinStage::columns:
      column_step(w);
      break;
    case SpinStage::rows:
      row_step(w);
      break;
    case SpinStage::done:
      break;
  }
  return {};
}

// False also for a transform that was never begun or whose begin failed, so a loop on this alone
// would not end; the error of begin and of each step has to be tested as well.
bool spin_done(const SpinTransform& transform) noexcept {
  return transform.work && transform.work->stage == detail::SpinStage::done;
}

namespace {

// Ends because each column or row step moves its counter on by at least one, and any error leaves
// the loop.
std::error_code run_all(SpinTransform& transform, std::error_code begun) {
  if (begun) return begun;
  while (!spin_done(transform)) {
    if (std::error_code error = spin_step(transform)) return error;
  }
  return {};
}

}  // namespace

// The work lives in the local transform and is freed on return, after an error as well. The same
// holds for the other one-call forms below.
std::error_code spin_synthesise(const SamplingGrid& grid, std::int32_t spin, const TransformOptions& options,
                                const std::complex<double>* e, const std::complex<double>* b, std::size_t alm_count,
                                double* q, double* u, std::size_t value_count) noexcept {
  SpinTransform t;
  return run_all(t, begin_spin_synthesis(t, grid, spin, options, e, b, alm_count, q, u, value_count));
}

std::error_code spin_analyse(const SamplingGrid& grid, std::int32_t spin, const TransformOptions& options,
                             const double* q, const double* u, std::size_t value_count, std::complex<double>* e,
                             std::complex<double>* b, std::size_t alm_count) noexcept {
  SpinTransform t;
  return run_all(t, begin_spin_analysis(t, grid, spin, options, q, u, value_count, e, b, alm_count));
}

std::error_code complex_spin_synthesise(const SamplingGrid& grid, std::int32_t spin, const TransformOptions& options,
                                        const std::complex<double>* alm, std::size_t alm_count,
                                        std::complex<double>* values, std::size_t value_count) noexcept {
  SpinTransform t;
  return run_all(t, begin_complex_spin_synthesis(t, grid, spin, options, alm, alm_count, values, value_count));
}

std::error_code complex_spin_analyse(const SamplingGrid& grid, std::int32_t spin, const TransformOptions& options,
                                     const std::complex<double>* values, std::size_t value_count,
                                     std::complex<double>* alm, std::size_t alm_count) noexcept {
  SpinTransform t;
  return run_all(t, begin_complex_spin_analysis(t, grid, spin, options, values, value_count, alm, alm_count));
}

// Takes no spin, unlike its neighbours, since begin_gradient sets it.
std::error_code gradient(const SamplingGrid& grid, const TransformOptions& options, const std::complex<double>* alm,
                         std::size_t alm_count, double* d_theta, double* d_phi, std::size_t value_count) noexcept {
  SpinTransform t;
  return run_all(t, begin_gradient(t, grid, options, alm, alm_count, d_theta, d_phi, value_count));
}

}  // namespace sphgrid
