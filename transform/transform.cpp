// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The transforms in steps. Synthesis: per m, the Legendre sums for every
// row pair go into the output rows as their Fourier coefficients; then
// each row's backward FFT. Analysis: each row's forward FFT, weighted and
// folded into even and odd pair sums per m; then per m the Legendre sums.
// Real rows go two at a time through one complex FFT (north + i south).
#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>

#include "sphgrid/transform/transform.h"
#include "transform_work.h"

namespace sphgrid {
namespace detail {

// Defined where TransformWork is a complete type, as delete needs.
void TransformWorkDeleter::operator()(TransformWork* work) const noexcept { delete work; }

namespace {

template <class T>
std::unique_ptr<T[]> allocate(std::size_t count) {
  // Gives null on failure instead of throwing. Elements of plain types such as double start out
  // indeterminate, so they must be written before they are read.
  return std::unique_ptr<T[]>(new (std::nothrow) T[count]);
}

std::error_code no_memory() { return std::make_error_code(std::errc::not_enough_memory); }
std::error_code bad_argument() { return std::make_error_code(std::errc::invalid_argument); }

// A NaN or an infinity would reach only the outputs whose harmonics are not
// negligible at its sample, so input that is not finite is refused whole.
bool all_finite(const double* values, std::size_t count) {
  // A finite value times 0.0 is a zero, while NaN and infinity give NaN, which then stays in the
  // sum. One test at the end replaces a branch per element. This depends on IEEE arithmetic; a
  // build that assumes finite math could fold the product away.
  double sum = 0.0;
  for (std::size_t k = 0; k < count; ++k) sum += values[k] * 0.0;  // NaN for any NaN or infinity
  return sum == 0.0;
}

bool overlap(const void* a, std::size_t a_bytes, const void* b, std::size_t b_bytes) {
  const auto pa = reinterpret_cast<std::uintptr_t>(a);
  const auto pb = reinterpret_cast<std::uintptr_t>(b);
  // The ranges are half open, so buffers that merely touch do not overlap: [0, 16) and [16, 32)
  // pass.
  return pa < pb + b_bytes && pb < pa + a_bytes;
}

// m = 0 has no separate -m, so it takes one right-hand side even in a complex transform.
int k_of(const TransformWork& w, std::int32_t m) { return m > 0 ? w.max_k : 1; }

// Allocates and fills everything but the caller's buffers.
std::error_code prepare(TransformWork& w) {
  const auto B = static_cast<std::size_t>(w.B);
  const auto P = static_cast<std::size_t>(w.padded);
  w.x = allocate<double>(P);
  w.t = allocate<double>(P);
  w.start = allocate<double>(P);
  w.scale = allocate<double>(P);
  w.weight = allocate<double>(2 * B);
  w.sin_theta = allocate<long double>(P);
  w.sectoral = allocate<SectoralValue>(P);
  w.alpha = allocate<double>(B + 1);
  w.beta = allocate<double>(B + 1);
  w.gamma = allocate<double>(B + 1);
  // Room for the longest column, m = 0 to 1: at most B degrees, two right-hand sides, real and
  // imaginary part.
  w.coefficients = allocate<double>(4 * B);
  w.accumulators = w.analysis ? allocate<double>(B * 4 * kMaxBlockPairs) : nullptr;
  // Doubles per m: E re, E im, O re and O im for each right-hand side, P pairs each. This is the
  // layout the kernels index.
  w.column_stride = static_cast<std::size_t>(w.max_k) * 4 * P;
  // Analysis finishes all rows before its first column, so it must keep the sums of every m.
  // Synthesis spreads each column into the output at once and reuses a single one.
  const std::size_t sums = w.analysis ? B * w.column_stride : w.column_stride;
  w.sums = allocate<double>(sums);
  // A north and a south row for each pair of a batch.
  w.rows = allocate<Complex>(2 * static_cast<std::size_t>(kRowBatch) * static_cast<std::size_t>(w.N));
  if (!w.x || !w.t || !w.start || !w.scale || !w.weight || !w.sin_theta || !w.sectoral || !w.alpha || !w.beta || !w.gamma ||
      !w.coefficients || (w.analysis && !w.accumulators) || !w.sums || !w.rows) {
    return no_memory();
  }
  if (std::error_code error = make_row_fft(w.fft, static_cast<std::size_t>(w.N))) return error;
  if (w.analysis) {
    const SamplingGrid grid = make_sampling_grid(w.B);
    if (std::error_code error = quadrature_weights(grid, w.weight.get(), 2 * B)) return error;
    // Padded pairs add nothing.
    for (std::size_t m = 0; m < B; ++m)
      for (std::size_t slot = 0; slot < static_cast<std::size_t>(w.max_k) * 4; ++slot)
        for (std::size_t p = B; p < P; ++p) w.sums[m * w.column_stride + slot * P + p] = 0.0;
  }
  // For B = 4 and P = 32, p = 0 gives i = 3 and theta = 7 pi / 16, next to the equator; p = 3
  // gives pi / 16, and p = 4 to 31 repeat it. The kernels count on this order to stop early near
  // the pole.
  for (std::size_t p = 0; p < P; ++p) {
    // North row B - 1 - p, theta = (2(B - 1 - p) + 1) pi / 4B; pads copy the last pair.
    const std::size_t i = B - 1 - std::min(p, B - 1);
    const long double theta =
        std::numbers::pi_v<long double> * static_cast<long double>(2 * i + 1) / static_cast<long double>(4 * B);
    w.x[p] = static_cast<double>(std::cos(theta));
    const long double half_sine = std::sin(theta / 2);
    // 1 - cos theta as 2 sin^2(theta / 2): subtracting directly would cancel near the pole, where
    // the difference form needs t most.
    w.t[p] = static_cast<double>(2 * half_sine * half_sine);
    // Kept in long double because next_sectoral multiplies by it once per m, and rounding errors
    // would add up over the run.
    w.sin_theta[p] = std::sin(theta);
    w.sectoral[p] = first_sectoral();
  }
  // The longitude step 2 pi / N, equal to pi / B as N = 2B. With it folded into the row weight,
  // analyse_pairs needs one factor per sample row.
  const double cell = std::numbers::pi / static_cast<double>(B);
  for (std::size_t i = 0; i < 2 * B; ++i) w.weight[i] *= cell;
  // All columns together cost B (B + 1) / 2 recurrence steps, so this splits them into about 64
  // calls: B = 256 gives 514 of 32896. The floor of 1 keeps small B moving.
  w.column_quantum = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(B) * (B + 1) / 128);
  // About a sixteenth of the pairs, rounded up to whole batches so that no batch is cut short
  // before the last call.
  w.pair_quantum = std::max<std::int32_t>(kRowBatch, (w.B / 16 + kRowBatch - 1) / kRowBatch * kRowBatch);
  return {};
}

// The sectoral start of every pair for m (m = 0 first, then each in turn).
void advance_sectoral(TransformWork& w, std::int32_t m) {
  for (std::size_t p = 0; p < static_cast<std::size_t>(w.padded); ++p) {
    // The sectoral state is running: each call multiplies one more factor onto it. Skipping,
    // repeating or reordering an m would spoil every later start.
    if (m > 0) next_sectoral(w.sectoral[p], m, w.sin_theta[p]);
    const ScaledStart s = scaled_start(w.sectoral[p]);
    w.start[p] = s.value;
    w.scale[p] = s.scale;
  }
}

// Borrows the arrays of w. start and scale belong to the m last given to advance_sectoral, so that
// call must come first.
PairStarts pair_starts(const TransformWork& w) {
  return {w.x.get(), w.t.get(), w.start.get(), w.scale.get(), w.B, w.padded};
}

// The three coefficient arrays are shared by all m, so a column is good only until the next call.
LegendreColumn column_for(TransformWork& w, std::int32_t m) {
  recurrence_coefficients(m, w.B - 1, w.alpha.get(), w.beta.get(), w.gamma.get());
  return {m, w.B - 1, w.alpha.get(), w.beta.get(), w.gamma.get()};
}

Complex flip_sign(Complex a, std::int32_t m) { return (m & 1) ? Complex{-a.real(), -a.imag()} : a; }

// Packs the coefficients of m and -m into the kernel's layout, runs the recurrence once for both,
// then unfolds E and O into each row's Fourier slots. The rows are not samples yet;
// synthesise_pair turns them into samples.
void synthesise_column(TransformWork& w, std::int32_t m) {
  const LegendreColumn column = column_for(w, m);
  const int K = k_of(w, m);
  double* c = w.coefficients.get();
  for (std::int32_t l = m; l < w.B; ++l) {
    double* to = c + 2 * K * (l - m);
    // A real field stores m >= 0 alone, since its -m half follows by symmetry.
    const Complex a = w.real ? w.alm_in[real_coefficient_index(w.B, l, m)] : w.alm_in[complex_coefficient_index(l, m)];
    to[0] = a.real();
    to[1] = a.imag();
    if (K == 2) {
      // Pbar_l,-m = (-1)^m Pbar_lm.
      const Complex b = flip_sign(w.alm_in[complex_coefficient_index(l, -m)], m);
      to[2] = b.real();
      to[3] = b.imag();
    }
  }
  w.kernels->synthesise(column, K, c, pair_starts(w), w.sums.get());
  const auto N = static_cast<std::size_t>(w.N);
  const auto P = static_cast<std::size_t>(w.padded);
  const double* s = w.sums.get();
  for (int k = 0; k < K; ++k) {
    const double* e_re = s + static_cast<std::size_t>(4 * k) * P;
    const double* e_im = e_re + P;
    const double* o_re = e_im + P;
    const double* o_im = o_re + P;
    // Negative frequencies sit at the top of an FFT row: for N = 8, m = 1 goes to slot 1 and m =
    // -1 to slot 7.
    const std::size_t slot = k == 0 ? static_cast<std::size_t>(m) : N - static_cast<std::size_t>(m);
    for (std::int32_t p = 0; p < w.B; ++p) {
      // Pair 0 straddles the equator and later pairs move outward: for B = 4, pair 0 is rows 3 and
      // 4, and pair 3 is rows 0 and 7. The padded pairs beyond B have no row and are left out.
      const std::size_t north = static_cast<std::size_t>(w.B - 1 - p) * N;
      const std::size_t south = static_cast<std::size_t>(w.B + p) * N;
      const Complex n = {e_re[p] + o_re[p], e_im[p] + o_im[p]};
      const Complex so = {e_re[p] - o_re[p], e_im[p] - o_im[p]};
      // A real row of N doubles has room for exactly B complex coefficients, the last at 2 (B - 1)
      // and N - 1, so the output array itself holds them between the two stages.
      if (w.real) {
        w.real_out[north + 2 * slot] = n.real();
        w.real_out[north + 2 * slot + 1] = n.imag();
        w.real_out[south + 2 * slot] = so.real();
        w.real_out[south + 2 * slot + 1] = so.imag();
      } else {
        w.complex_out[north + slot] = n;
        w.complex_out[south + slot] = so;
      }
    }
  }
}

void analyse_column(TransformWork& w, std::int32_t m) {
  const LegendreColumn column = column_for(w, m);
  const int K = k_of(w, m);
  double* c = w.coefficients.get();
  // analyse_pairs filled this column's sums earlier. The kernel clears the accumulators itself, so
  // nothing carries over from the previous m.
  w.kernels->analyse(column, K, w.sums.get() + static_cast<std::size_t>(m) * w.column_stride, pair_starts(w),
                     w.accumulators.get(), c);
  for (std::int32_t l = m; l < w.B; ++l) {
    const double* from = c + 2 * K * (l - m);
    if (w.real) {
      w.alm_out[real_coefficient_index(w.B, l, m)] = {from[0], from[1]};
    } else {
      w.alm_out[complex_coefficient_index(l, m)] = {from[0], from[1]};
      // The recurrence ran with Pbar_lm for both signs, so -m takes the factor (-1)^m here, as in
      // synthesise_column.
      if (K == 2) w.alm_out[complex_coefficient_index(l, -m)] = flip_sign({from[2], from[3]}, m);
    }
  }
}

// Backward FFTs of the rows of pair p, whose Fourier coefficients the
// columns left in the output.
void synthesise_pair(TransformWork& w, std::int32_t p) {
  const auto N = static_cast<std::size_t>(w.N);
  const auto B = static_cast<std::size_t>(w.B);
  const std::size_t north = (B - 1 - static_cast<std::size_t>(p)) * N;
  const std::size_t south = (B + static_cast<std::size_t>(p)) * N;
  if (!w.real) {
    for (std::size_t row : {north, south}) {
      Complex* data = w.complex_out + row;
      // No column writes frequency N / 2, since |m| < B, and the caller's old contents would
      // otherwise enter the transform.
      data[B] = {};
      backward_fft(w.fft, data);
    }
    return;
  }
  // z = north + i south: z[m] = Gn[m] + i Gs[m], z[N - m] = conj(Gn[m]) + i conj(Gs[m]).
  Complex* z = w.rows.get();
  // These point into the output that is overwritten below, so z must be complete before the first
  // sample is stored.
  const double* gn = w.real_out + north;
  const double* gs = w.real_out + south;
  // A real row has a real mean, so the imaginary parts at m = 0 are ignored.
  z[0] = {gn[0], gs[0]};
  z[B] = {};
  for (std::size_t m = 1; m < B; ++m) {
    const double nr = gn[2 * m], ni = gn[2 * m + 1], sr = gs[2 * m], si = gs[2 * m + 1];
    // With Gn = 1 + 2i and Gs = 3 + 4i, z[m] = -3 + 5i and z[N - m] = 5 + i.
    z[m] = {nr - si, ni + sr};
    z[N - m] = {nr + si, sr - ni};
  }
  backward_fft(w.fft, z);
  // Each row's spectrum is conjugate-symmetric, so its transform is real and the two rows come
  // apart as real and imaginary part.
  for (std::size_t j = 0; j < N; ++j) {
    w.real_out[north + j] = z[j].real();
    w.real_out[south + j] = z[j].imag();
  }
}

// Forward FFTs of a batch of pairs from first, weighted and folded into
// the per-m sums, a batch of pairs side by side.
void analyse_pairs(TransformWork& w, std::int32_t first, std::int32_t count) {
  const auto N = static_cast<std::size_t>(w.N);
  const auto B = static_cast<std::size_t>(w.B);
  const auto P = static_cast<std::size_t>(w.padded);
  for (std::int32_t b = 0; b < count; ++b) {
    const auto p = static_cast<std::size_t>(first + b);
    const std::size_t north = (B - 1 - p) * N;
    const std::size_t south = (B + p) * N;
    Complex* fn = w.rows.get() + 2 * static_cast<std::size_t>(b) * N;
    Complex* fs = fn + N;
    if (!w.real) {
      // The FFT works in place and the caller's input is const, so the rows are copied first.
      for (std::size_t j = 0; j < N; ++j) fn[j] = w.complex_in[north + j];
      for (std::size_t j = 0; j < N; ++j) fs[j] = w.complex_in[south + j];
      forward_fft(w.fft, fn);
      forward_fft(w.fft, fs);
    } else {
      for (std::size_t j = 0; j < N; ++j) fn[j] = {w.real_in[north + j], w.real_in[south + j]};
      forward_fft(w.fft, fn);
      // Fn[m] = (Z[m] + conj Z[-m]) / 2, Fs[m] = (Z[m] - conj Z[-m]) / 2i.
      for (std::size_t m = 0; m < B; ++m) {
        const Complex a = fn[m];
        // The remainder makes m = 0 its own partner instead of reading past the row at N.
        const Complex c = fn[(N - m) % N];
        fs[m] = {0.5 * (a.imag() + c.imag()), 0.5 * (c.real() - a.real())};
      }
      // This must follow the loop for fs, which needs the untouched fn. Overwriting in place works
      // here because the partner N - m lies above B for m > 0, and this loop writes only below B.
      for (std::size_t m = 0; m < B; ++m) {
        const Complex a = fn[m];
        const Complex c = fn[(N - m) % N];
        fn[m] = {0.5 * (a.real() + c.real()), 0.5 * (a.imag() - c.imag())};
      }
    }
  }
  for (std::size_t m = 0; m < B; ++m) {
    const int K = k_of(w, static_cast<std::int32_t>(m));
    for (int k = 0; k < K; ++k) {
      const std::size_t slot = k == 0 ? m : N - m;
      // The column's address in the layout [m][k][q][pair], moved on to the batch's first pair.
      // With m outside and b inside, the writes for one m are adjacent.
      double* to = w.sums.get() + m * w.column_stride + static_cast<std::size_t>(4 * k) * P +
                   static_cast<std::size_t>(first);
      for (std::int32_t b = 0; b < count; ++b) {
        // The north row's weight serves both rows of the pair.
        const double wt = w.weight[B - 1 - static_cast<std::size_t>(first + b)];
        const Complex n = w.rows[2 * static_cast<std::size_t>(b) * N + slot] * wt;
        const Complex s = w.rows[(2 * static_cast<std::size_t>(b) + 1) * N + slot] * wt;
        // The south row sees Pbar_lm with the sign (-1)^(l-m), so even terms need n + s and odd
        // ones n - s: 5 and 3 fold into 8 and 2. There is no factor 1/2, because both rows count
        // in the quadrature.
        to[b] = n.real() + s.real();
        to[P + static_cast<std::size_t>(b)] = n.imag() + s.imag();
        to[2 * P + static_cast<std::size_t>(b)] = n.real() - s.real();
        to[3 * P + static_cast<std::size_t>(b)] = n.imag() - s.imag();
      }
    }
  }
}

std::error_code begin(Transform& transform, std::unique_ptr<TransformWork, TransformWorkDeleter> work) {
  // Any earlier run is dropped first, and the new work is handed over only once prepare has
  // succeeded, so a failed begin leaves the transform empty.
  transform.work.reset();
  if (!work) return no_memory();
  // Rounds up to whole blocks: B = 40 gives 64.
  work->padded = (work->B + kMaxBlockPairs - 1) / kMaxBlockPairs * kMaxBlockPairs;
  work->max_k = work->real ? 1 : 2;
  work->kernels = &best_kernel_set();
  // The two directions run the same stages in opposite order.
  work->stage = work->analysis ? Stage::rows : Stage::columns;
  if (std::error_code error = prepare(*work)) return error;
  transform.work = std::move(work);
  return {};
}

bool valid_grid(const SamplingGrid& grid) {
  return is_valid_transform_band_limit(grid.B) && grid.N == 2 * grid.B;
}

std::size_t sample_count(const SamplingGrid& grid) {
  // Widened before multiplying, so the product is not formed in 32 bits.
  return static_cast<std::size_t>(grid.N) * static_cast<std::size_t>(grid.N);
}

std::unique_ptr<TransformWork, TransformWorkDeleter> new_work(const SamplingGrid& grid, bool analysis, bool real) {
  // A failed allocation is passed on as null, and begin reports it.
  std::unique_ptr<TransformWork, TransformWorkDeleter> work(new (std::nothrow) TransformWork);
  if (work) {
    work->analysis = analysis;
    work->real = real;
    work->B = grid.B;
    work->N = grid.N;
  }
  return work;
}

}  // namespace
}  // namespace detail

bool is_valid_transform_band_limit(std::int64_t B) noexcept { return B >= 1 && B <= kMaxTransformBandLimit; }

std::size_t complex_coefficient_count(std::int32_t B) noexcept {
  // Degree l has 2l + 1 orders, and these add up to B^2 over l < B: 1 + 3 + 5 + 7 = 16 for B = 4.
  return B <= 0 ? 0 : static_cast<std::size_t>(B) * static_cast<std::size_t>(B);
}

std::size_t real_coefficient_count(std::int32_t B) noexcept {
  // Only m >= 0 is stored, l + 1 orders for degree l: 1 + 2 + 3 + 4 = 10 for B = 4.
  return B <= 0 ? 0 : static_cast<std::size_t>(B) * static_cast<std::size_t>(B + 1) / 2;
}

namespace detail {
namespace {

// What a begin_* call hands over: the input and output arrays with their
// counts, and the element size of each, as the call's direction has them.
struct Buffers {
  const void* in;
  std::size_t in_count;
  // Counted in elements, not bytes. Only this many are examined, so a longer array may hold
  // anything past them.
  std::size_t in_needed;
  std::size_t in_size;
  void* out;
  std::size_t out_count;
  std::size_t out_needed;
  std::size_t out_size;
};

// The checks every begin_* makes before anything is written: a grid the
// transforms take, buffers of the right sizes that do not overlap, and an
// input that is finite. The transform is left empty when they fail.
std::error_code check_buffers(Transform& transform, const SamplingGrid& grid, const Buffers& b) {
  // The grid is tested first, so sizes worked out from a grid that fails are not used in the
  // comparisons after it.
  const bool fits = valid_grid(grid) && b.in && b.out && b.in_count >= b.in_needed && b.out_count >= b.out_needed &&
                    !overlap(b.in, b.in_needed * b.in_size, b.out, b.out_needed * b.out_size);
  if (!fits) {
    transform.work.reset();
    return bad_argument();
  }
  // A std::complex<double> array may be read as pairs of doubles, so the size ratio gives 2 per
  // element for complex input and 1 for real.
  if (!all_finite(static_cast<const double*>(b.in), b.in_needed * (b.in_size / sizeof(double)))) {
    transform.work.reset();
    return sphgrid::errc::not_finite;
  }
  return {};
}

}  // namespace
}  // namespace detail

// Only the pointers are kept: alm and values must stay in place until the transform is done. In
// between, values holds Fourier coefficients rather than samples.
std::error_code begin_synthesis(Transform& transform, const SamplingGrid& grid, const std::complex<double>* alm,
                                std::size_t alm_count, std::complex<double>* values,
                                std::size_t value_count) noexcept {
  using namespace detail;
  const Buffers buffers{alm, alm_count, complex_coefficient_count(grid.B), sizeof(Complex),
                        values, value_count, sample_count(grid), sizeof(Complex)};
  if (const std::error_code error = check_buffers(transform, grid, buffers)) return error;
  auto work = new_work(grid, false, false);
  // A null work goes on to begin, which clears the transform and returns the error.
  if (work) {
    work->alm_in = alm;
    work->complex_out = values;
  }
  return begin(transform, std::move(work));
}

// alm holds m >= 0 only, and values serves as storage for the rows' coefficients before the FFTs.
std::error_code begin_real_synthesis(Transform& transform, const SamplingGrid& grid, const std::complex<double>* alm,
                                     std::size_t alm_count, double* values, std::size_t value_count) noexcept {
  using namespace detail;
  const Buffers buffers{alm, alm_count, real_coefficient_count(grid.B), sizeof(Complex),
                        values, value_count, sample_count(grid), sizeof(double)};
  if (const std::error_code error = check_buffers(transform, grid, buffers)) return error;
  auto work = new_work(grid, false, true);
  if (work) {
    work->alm_in = alm;
    work->real_out = values;
  }
  return begin(transform, std::move(work));
}

// values is read in the row stage alone; alm is written in the column stage that follows, so it
// has no results until then.
std::error_code begin_analysis(Transform& transform, const SamplingGrid& grid, const std::complex<double>* values,
                               std::size_t value_count, std::complex<double>* alm, std::size_t alm_count) noexcept {
  using namespace detail;
  const Buffers buffers{values, value_count, sample_count(grid), sizeof(Complex),
                        alm, alm_count, complex_coefficient_count(grid.B), sizeof(Complex)};
  if (const std::error_code error = check_buffers(transform, grid, buffers)) return error;
  auto work = new_work(grid, true, false);
  if (work) {
    work->complex_in = values;
    work->alm_out = alm;
  }
  return begin(transform, std::move(work));
}

// Takes real samples two rows per FFT and writes the coefficients with m >= 0.
std::error_code begin_real_analysis(Transform& transform, const SamplingGrid& grid, const double* values,
                                    std::size_t value_count, std::complex<double>* alm,
                                    std::size_t alm_count) noexcept {
  using namespace detail;
  const Buffers buffers{values, value_count, sample_count(grid), sizeof(double),
                        alm, alm_count, real_coefficient_count(grid.B), sizeof(Complex)};
  if (const std::error_code error = check_buffers(transform, grid, buffers)) return error;
  auto work = new_work(grid, true, true);
  if (work) {
    work->real_in = values;
    work->alm_out = alm;
  }
  return begin(transform, std::move(work));
}

std::error_code transform_step(Transform& transform) noexcept {
  using namespace detail;
  // Without a successful begin there is nothing to step. After the last stage a call changes
  // nothing and still succeeds.
  if (!transform.work) return bad_argument();
  TransformWork& w = *transform.work;
  if (w.stage == Stage::columns) {
    std::uint64_t work = 0;
    // The budget is tested before each column, so a call does at least one and may run over by the
    // last column's length.
    while (w.next_m < w.B && work < w.column_quantum) {
      // Must come before the column, which reads the starts it leaves in w, and must be called for
      // each m in turn.
      advance_sectoral(w, w.next_m);
      if (w.analysis) {
        analyse_column(w, w.next_m);
      } else {
        synthesise_column(w, w.next_m);
      }
      work += static_cast<std::uint64_t>(w.B - w.next_m);
      ++w.next_m;
    }
    // Synthesis may start its rows only now, because each row needs the coefficients of every m.
    if (w.next_m == w.B) w.stage = w.analysis ? Stage::done : Stage::rows;
  } else if (w.stage == Stage::rows) {
    const std::int32_t end = std::min(w.B, w.next_pair + w.pair_quantum);
    if (w.analysis) {
      // The final batch is shortened when B is not a multiple of kRowBatch.
      for (std::int32_t first = w.next_pair; first < end; first += kRowBatch)
        analyse_pairs(w, first, std::min(kRowBatch, end - first));
    } else {
      for (std::int32_t p = w.next_pair; p < end; ++p) synthesise_pair(w, p);
    }
    w.next_pair = end;
    // Likewise the Legendre sums of analysis run over all pairs, so its columns wait for the last
    // one.
    if (w.next_pair == w.B) w.stage = w.analysis ? Stage::columns : Stage::done;
  }
  return {};
}

bool transform_done(const Transform& transform) noexcept {
  // False for an empty transform too, so a loop on this must also stop on an error from
  // transform_step.
  return transform.work && transform.work->stage == detail::Stage::done;
}

TransformProgress transform_progress(const Transform& transform) noexcept {
  if (!transform.work) return {};
  const detail::TransformWork& w = *transform.work;
  const auto B = static_cast<std::uint64_t>(w.B);
  const auto m = static_cast<std::uint64_t>(w.next_m);
  // A row pair's FFTs count as B / 8 recurrence steps of one m.
  const std::uint64_t pair_cost = B / 8 + 1;
  // The sum of B - j over the finished j < m: B = 4 and m = 2 give 8 - 1 = 7, which is 4 + 3. The
  // condition keeps m - 1 from wrapping at m = 0.
  const std::uint64_t columns_done = m * B - m * (m - (m > 0 ? 1 : 0)) / 2;
  // The total uses the same costs, so both numbers agree when the run is done: 10 + 4 * 1 = 14 for
  // B = 4.
  return {columns_done + static_cast<std::uint64_t>(w.next_pair) * pair_cost, B * (B + 1) / 2 + B * pair_cost};
}

namespace {

std::error_code run_all(Transform& transform, std::error_code begun) {
  // Returns before the loop, since a failed begin leaves a transform that never counts as done.
  if (begun) return begun;
  while (!transform_done(transform)) {
    if (std::error_code error = transform_step(transform)) return error;
  }
  return {};
}

}  // namespace

std::error_code synthesise(const SamplingGrid& grid, const std::complex<double>* alm, std::size_t alm_count,
                           std::complex<double>* values, std::size_t value_count) noexcept {
  // The working memory lives in this local and is freed on return, whether the run succeeds or
  // not.
  Transform transform;
  return run_all(transform, begin_synthesis(transform, grid, alm, alm_count, values, value_count));
}

std::error_code synthesise_real(const SamplingGrid& grid, const std::complex<double>* alm, std::size_t alm_count,
                                double* values, std::size_t value_count) noexcept {
  Transform transform;
  return run_all(transform, begin_real_synthesis(transform, grid, alm, alm_count, values, value_count));
}

std::error_code analyse(const SamplingGrid& grid, const std::complex<double>* values, std::size_t value_count,
                        std::complex<double>* alm, std::size_t alm_count) noexcept {
  Transform transform;
  return run_all(transform, begin_analysis(transform, grid, values, value_count, alm, alm_count));
}

std::error_code analyse_real(const SamplingGrid& grid, const double* values, std::size_t value_count,
                             std::complex<double>* alm, std::size_t alm_count) noexcept {
  Transform transform;
  return run_all(transform, begin_real_analysis(transform, grid, values, value_count, alm, alm_count));
}

}  // namespace sphgrid
