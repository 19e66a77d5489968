// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The Fourier part of the transforms, one row pair (north row and its
// mirror) at a time. Real rows go two at a time through one complex FFT
// (north + i south).
#include <algorithm>
#include <bit>
#include <cstdint>

#include "transform_work.h"

namespace sphgrid::detail {
namespace {

std::size_t north_row(const TransformWork& w, std::int32_t p) {
  return static_cast<std::size_t>(w.B - 1 - p) * static_cast<std::size_t>(w.N);
}
std::size_t south_row(const TransformWork& w, std::int32_t p) {
  return static_cast<std::size_t>(w.B + p) * static_cast<std::size_t>(w.N);
}

// Slots mmax < m < N - mmax, which no order wrote, when none folds.
void clear_unwritten(const TransformWork& w, Complex* row) {
  const auto N = static_cast<std::size_t>(w.N);
  for (std::size_t m = static_cast<std::size_t>(w.mmax) + 1; m < N - static_cast<std::size_t>(w.mmax); ++m) row[m] = {};
}

void synthesise_complex_row(const TransformWork& w, WorkerRoom& room, Complex* data) {
  if (!w.folds) clear_unwritten(w, data);
  fft_backward(w.row_plan, data, room.fft_scratch.get());
}

// z = north + i south: z[m] = Gn[m] + i Gs[m], z[N - m] = conj(Gn[m]) + i conj(Gs[m]).
void synthesise_real_rows(const TransformWork& w, WorkerRoom& room, double* gn, double* gs) {
  const auto N = static_cast<std::size_t>(w.N);
  const auto B = static_cast<std::size_t>(w.B);
  const std::size_t written = w.folds ? B : std::min(B, static_cast<std::size_t>(w.mmax) + 1);
  Complex* z = room.rows.get();
  z[0] = {gn[0], gs[0]};
  z[B] = {gn[1], gs[1]};  // the Nyquist term; zero unless orders fold onto it
  for (std::size_t m = 1; m < written; ++m) {
    const double nr = gn[2 * m], ni = gn[2 * m + 1], sr = gs[2 * m], si = gs[2 * m + 1];
    z[m] = {nr - si, ni + sr};
    z[N - m] = {nr + si, sr - ni};
  }
  for (std::size_t m = written; m < B; ++m) z[m] = z[N - m] = {};
  fft_backward(w.row_plan, z, room.fft_scratch.get());
  for (std::size_t j = 0; j < N; ++j) {
    gn[j] = z[j].real();
    gs[j] = z[j].imag();
  }
}

// Order m's sums of pair p (E re, E im, O re, O im, a block apart; side
// by side from there), in kernel_set.h's blocks.
double* pair_sums(const TransformWork& w, std::size_t m, std::size_t p) {
  const auto block = at(kMaxBlockPairs);
  return w.sums.get() + p / block * w.block_stride + m * w.order_stride + p % block;
}

// A batch of row pairs as both folds take it: the pairs it writes are its
// own, and in the last batch the padded pairs after them, as zeros, so
// that they add nothing.
struct Batch {
  std::size_t first;
  std::size_t count;
  std::size_t lanes;
  std::size_t N;
  std::size_t orders;
};

Batch batch_of(const TransformWork& w, std::int32_t first, std::int32_t count) {
  return {at(first), at(count), at(first + count == w.B ? w.padded - first : count), at(w.N), at(w.mmax) + 1};
}

// The quadrature weight of the batch's pair b (north row B - 1 - pair).
double pair_weight(const TransformWork& w, const Batch& batch, std::size_t b) {
  return w.weight[at(w.B) - 1 - batch.first - b];
}

// The weighted north and south coefficients n, s of one order at one pair,
// as E = n + s and O = n - s into that pair's place of sums.
void put_pair(double* to, std::size_t b, Complex n, Complex s) {
  const auto block = at(kMaxBlockPairs);
  to[b] = n.real() + s.real();
  to[block + b] = n.imag() + s.imag();
  to[2 * block + b] = n.real() - s.real();
  to[3 * block + b] = n.imag() - s.imag();
}

void put_padding(double* to, std::size_t from, std::size_t lanes) {
  const auto block = at(kMaxBlockPairs);
  for (std::size_t q = 0; q < 4; ++q)
    for (std::size_t b = from; b < lanes; ++b) to[q * block + b] = 0.0;
}

// Real rows went through the FFT two at a time, z = north + i south: with
// Fn[m] = (Z[m] + conj Z[-m]) / 2 and Fs[m] = (Z[m] - conj Z[-m]) / 2i,
// weighted, into every order's sums.
void fold_real_rows(TransformWork& w, WorkerRoom& room, std::size_t map, const Batch& batch) {
  for (std::size_t m = 0; m < batch.orders; ++m) {
    double* to = pair_sums(w, m, batch.first) + 4 * map * at(kMaxBlockPairs);
    for (std::size_t b = 0; b < batch.count; ++b) {
      const Complex* z = room.rows.get() + 2 * b * batch.N;
      const Complex a = z[m];
      const Complex c = z[m == 0 ? 0 : batch.N - m];
      const double wt = pair_weight(w, batch, b);
      const Complex n = Complex{0.5 * (a.real() + c.real()), 0.5 * (a.imag() - c.imag())} * wt;
      const Complex s = Complex{0.5 * (a.imag() + c.imag()), 0.5 * (c.real() - a.real())} * wt;
      put_pair(to, b, n, s);
    }
    put_padding(to, batch.count, batch.lanes);
  }
}

// Complex rows went through the FFT one at a time: orders m and -m of every
// map are the sides, weighted, into every order's sums.
void fold_complex_rows(TransformWork& w, WorkerRoom& room, std::size_t map, const Batch& batch) {
  for (std::size_t m = 0; m < batch.orders; ++m) {
    const int per_map = sides_per_map(w, static_cast<std::int32_t>(m));
    for (int k = 0; k < per_map; ++k) {
      const std::size_t slot = k == 0 ? m : batch.N - m;
      const std::size_t side = map * static_cast<std::size_t>(per_map) + static_cast<std::size_t>(k);
      double* to = pair_sums(w, m, batch.first) + 4 * side * at(kMaxBlockPairs);
      for (std::size_t b = 0; b < batch.count; ++b) {
        const double wt = pair_weight(w, batch, b);
        put_pair(to, b, room.rows[2 * b * batch.N + slot] * wt, room.rows[(2 * b + 1) * batch.N + slot] * wt);
      }
      put_padding(to, batch.count, batch.lanes);
    }
  }
}

// Non-zero in the sign bit when some value of bits & exponent had every
// exponent bit set: a NaN or an infinity. Integer steps only, so that the
// check runs in vectors beside the copy it goes with.
constexpr std::uint64_t kExponent = std::uint64_t{0x7ff} << 52;
constexpr std::uint64_t kExponentUnit = std::uint64_t{1} << 52;
inline std::uint64_t not_finite_flag(double value) {
  return (std::bit_cast<std::uint64_t>(value) & kExponent) + kExponentUnit;
}
inline bool flagged(std::uint64_t flags) { return (flags >> 63) != 0; }

inline double as_double(double value) { return value; }
inline double as_double(float value) { return static_cast<double>(value); }
inline Complex as_double(Complex value) { return value; }
inline Complex as_double(std::complex<float> value) {
  return {static_cast<double>(value.real()), static_cast<double>(value.imag())};
}

// Sample j of a row that steps step elements a column: a constant step of
// one (a row-major row) lets the packing run in vectors.
struct UnitStep {};
template <class T>
const T& sample(const T* row, std::size_t j, UnitStep) {
  return row[j];
}
template <class T>
const T& sample(const T* row, std::size_t j, std::ptrdiff_t step) {
  return row[static_cast<std::ptrdiff_t>(j) * step];
}

// z = north + i south, as doubles; false when a sample is not finite.
template <class T, class Step>
bool pack_real_rows(const T* north, const T* south, Step step, Complex* z, std::size_t N) {
  std::uint64_t flags = 0;
  for (std::size_t j = 0; j < N; ++j) {
    const double n = as_double(sample(north, j, step));
    const double s = as_double(sample(south, j, step));
    flags |= not_finite_flag(n) | not_finite_flag(s);
    z[j] = {n, s};
  }
  return !flagged(flags);
}

template <class T, class Step>
bool copy_complex_row(const T* from, Step step, Complex* to, std::size_t N) {
  std::uint64_t flags = 0;
  for (std::size_t j = 0; j < N; ++j) {
    const Complex value = as_double(sample(from, j, step));
    flags |= not_finite_flag(value.real()) | not_finite_flag(value.imag());
    to[j] = value;
  }
  return !flagged(flags);
}

// Row row of map map in the caller's layout (begin_* checked that every
// such offset lies in the array).
template <class T>
const T* sample_row(const TransformWork& w, std::size_t map, std::size_t row) {
  const SampleLayout& l = w.layout;
  const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(l.origin) +
                                static_cast<std::ptrdiff_t>(map) * l.map_stride +
                                static_cast<std::ptrdiff_t>(row) * l.row_stride;
  return static_cast<const T*>(w.samples_in) + offset;
}

// Pair pair's two rows of map map into rows: north + i south for real
// samples, north then south for complex ones; false when a sample is not
// finite.
template <class Real, class Step>
bool pack_pair_of(const TransformWork& w, std::size_t map, std::int32_t pair, Step step, Complex* rows) {
  const auto N = at(w.N);
  const std::size_t north = at(w.B - 1 - pair);
  const std::size_t south = at(w.B + pair);
  if (w.real)
    return pack_real_rows(sample_row<Real>(w, map, north), sample_row<Real>(w, map, south), step, rows, N);
  using Value = std::complex<Real>;
  const bool finite = copy_complex_row(sample_row<Value>(w, map, north), step, rows, N);
  return copy_complex_row(sample_row<Value>(w, map, south), step, rows + N, N) && finite;
}

template <class Step>
bool pack_pair_stepping(const TransformWork& w, std::size_t map, std::int32_t pair, Step step, Complex* rows) {
  if (w.single) return pack_pair_of<float>(w, map, pair, step, rows);
  return pack_pair_of<double>(w, map, pair, step, rows);
}

bool pack_pair(const TransformWork& w, std::size_t map, std::int32_t pair, Complex* rows) {
  if (w.layout.column_stride == 1) return pack_pair_stepping(w, map, pair, UnitStep{}, rows);
  return pack_pair_stepping(w, map, pair, w.layout.column_stride, rows);
}

}  // namespace

// A synthesis whose orders do not fold writes every place of its rows
// before any is read: there the rows need only their pages touched, one
// value a page, which costs nothing when they are already in memory.
void touch_pages(double* from, std::size_t count) {
  constexpr std::size_t kPerPage = 4096 / sizeof(double);
  for (std::size_t k = 0; k < count; k += kPerPage) from[k] = 0.0;
  from[count - 1] = 0.0;
}

void clear_pair(TransformWork& w, std::int32_t p) {
  const auto N = static_cast<std::size_t>(w.N);
  for (std::size_t map = 0; map < w.maps; ++map) {
    for (const std::size_t row : {north_row(w, p), south_row(w, p)}) {
      const std::size_t at = map * w.cells + row;
      if (!w.folds) {
        touch_pages(w.real ? w.real_out + at : reinterpret_cast<double*>(w.complex_out + at), w.real ? N : 2 * N);
      } else if (w.real) {
        std::fill(w.real_out + at, w.real_out + at + N, 0.0);
      } else {
        std::fill(w.complex_out + at, w.complex_out + at + N, Complex{});
      }
    }
  }
}

// Map by map, so that a map's rows follow one another in memory.
void synthesise_pairs(TransformWork& w, WorkerRoom& room, std::int32_t first, std::int32_t count) {
  for (std::size_t map = 0; map < w.maps; ++map) {
    for (std::int32_t p = first; p < first + count; ++p) {
      const std::size_t north = map * w.cells + north_row(w, p);
      const std::size_t south = map * w.cells + south_row(w, p);
      if (w.real) {
        synthesise_real_rows(w, room, w.real_out + north, w.real_out + south);
      } else {
        synthesise_complex_row(w, room, w.complex_out + north);
        synthesise_complex_row(w, room, w.complex_out + south);
      }
    }
  }
}

// Forward FFTs of count pairs from first, weighted and folded into every
// order's sums, one map at a time. Each batch's rows are checked as they
// are read (converted to doubles) for the FFTs, before their sums are written; the sums are no
// output, so a refused input still leaves the outputs untouched.
bool analyse_pairs(TransformWork& w, WorkerRoom& room, std::int32_t first, std::int32_t count) {
  const auto N = static_cast<std::size_t>(w.N);
  for (std::size_t map = 0; map < w.maps; ++map) {
    bool finite = true;
    for (std::int32_t b = 0; b < count; ++b)
      finite = pack_pair(w, map, first + b, room.rows.get() + 2 * static_cast<std::size_t>(b) * N) && finite;
    if (!finite) return false;
    for (std::int32_t b = 0; b < count; ++b) {
      Complex* fn = room.rows.get() + 2 * static_cast<std::size_t>(b) * N;
      fft_forward(w.row_plan, fn, room.fft_scratch.get());
      if (!w.real) fft_forward(w.row_plan, fn + N, room.fft_scratch.get());
    }
    if (w.real) {
      fold_real_rows(w, room, map, batch_of(w, first, count));
    } else {
      fold_complex_rows(w, room, map, batch_of(w, first, count));
    }
  }
  return true;
}

}  // namespace sphgrid::detail
