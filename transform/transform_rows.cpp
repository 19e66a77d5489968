// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The Fourier part of the transforms, one row pair (north row and its
// mirror) at a time. Real rows go two at a time through one complex FFT
// (north + i south).
#include <algorithm>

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
  backward_fft(room.fft, data);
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
  backward_fft(room.fft, z);
  for (std::size_t j = 0; j < N; ++j) {
    gn[j] = z[j].real();
    gs[j] = z[j].imag();
  }
}

// Real rows went through the FFT two at a time, z = north + i south: with
// Fn[m] = (Z[m] + conj Z[-m]) / 2 and Fs[m] = (Z[m] - conj Z[-m]) / 2i,
// weighted, into every order's sums (E re, E im, O re, O im).
void fold_real_rows(TransformWork& w, WorkerRoom& room, std::size_t map, std::int32_t first, std::int32_t count) {
  const auto N = static_cast<std::size_t>(w.N);
  const auto B = static_cast<std::size_t>(w.B);
  const auto P = static_cast<std::size_t>(w.padded);
  const auto orders = static_cast<std::size_t>(w.mmax) + 1;
  for (std::size_t m = 0; m < orders; ++m) {
    double* to = w.sums.get() + m * w.column_stride + 4 * map * P + static_cast<std::size_t>(first);
    for (std::int32_t b = 0; b < count; ++b) {
      const Complex* z = room.rows.get() + 2 * static_cast<std::size_t>(b) * N;
      const Complex a = z[m];
      const Complex c = z[m == 0 ? 0 : N - m];
      const double wt = w.weight[B - 1 - static_cast<std::size_t>(first + b)];
      const Complex n = Complex{0.5 * (a.real() + c.real()), 0.5 * (a.imag() - c.imag())} * wt;
      const Complex s = Complex{0.5 * (a.imag() + c.imag()), 0.5 * (c.real() - a.real())} * wt;
      const auto at_b = static_cast<std::size_t>(b);
      to[at_b] = n.real() + s.real();
      to[P + at_b] = n.imag() + s.imag();
      to[2 * P + at_b] = n.real() - s.real();
      to[3 * P + at_b] = n.imag() - s.imag();
    }
  }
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
// order's sums, one map at a time.
bool analyse_pairs(TransformWork& w, WorkerRoom& room, std::int32_t first, std::int32_t count) {
  const auto N = static_cast<std::size_t>(w.N);
  const std::size_t per_row = w.real ? N : 2 * N;
  for (std::size_t map = 0; map < w.maps; ++map) {
    for (std::int32_t b = 0; b < count; ++b) {
      for (const std::size_t row : {north_row(w, first + b), south_row(w, first + b)}) {
        const std::size_t at = map * w.cells + row;
        const double* in = w.real ? w.real_in + at : reinterpret_cast<const double*>(w.complex_in + at);
        if (!all_finite(in, per_row)) return false;
      }
    }
  }
  const auto B = static_cast<std::size_t>(w.B);
  const auto P = static_cast<std::size_t>(w.padded);
  const auto orders = static_cast<std::size_t>(w.mmax) + 1;
  for (std::size_t map = 0; map < w.maps; ++map) {
    for (std::int32_t b = 0; b < count; ++b) {
      const std::size_t north = map * w.cells + north_row(w, first + b);
      const std::size_t south = map * w.cells + south_row(w, first + b);
      Complex* fn = room.rows.get() + 2 * static_cast<std::size_t>(b) * N;
      Complex* fs = fn + N;
      if (!w.real) {
        std::copy(w.complex_in + north, w.complex_in + north + N, fn);
        std::copy(w.complex_in + south, w.complex_in + south + N, fs);
        forward_fft(room.fft, fn);
        forward_fft(room.fft, fs);
        continue;
      }
      for (std::size_t j = 0; j < N; ++j) fn[j] = {w.real_in[north + j], w.real_in[south + j]};
      forward_fft(room.fft, fn);
    }
    if (w.real) {
      fold_real_rows(w, room, map, first, count);
      continue;
    }
    for (std::size_t m = 0; m < orders; ++m) {
      const int per_map = sides_per_map(w, static_cast<std::int32_t>(m));
      for (int k = 0; k < per_map; ++k) {
        const std::size_t slot = k == 0 ? m : N - m;
        const std::size_t side = map * static_cast<std::size_t>(per_map) + static_cast<std::size_t>(k);
        double* to = w.sums.get() + m * w.column_stride + 4 * side * P + static_cast<std::size_t>(first);
        for (std::int32_t b = 0; b < count; ++b) {
          const double wt = w.weight[B - 1 - static_cast<std::size_t>(first + b)];
          const Complex n = room.rows[2 * static_cast<std::size_t>(b) * N + slot] * wt;
          const Complex s = room.rows[(2 * static_cast<std::size_t>(b) + 1) * N + slot] * wt;
          to[b] = n.real() + s.real();
          to[P + static_cast<std::size_t>(b)] = n.imag() + s.imag();
          to[2 * P + static_cast<std::size_t>(b)] = n.real() - s.real();
          to[3 * P + static_cast<std::size_t>(b)] = n.imag() - s.imag();
        }
      }
    }
  }
  return true;
}

}  // namespace sphgrid::detail
