// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The SO(3) transforms through Delta = d(pi/2). With d^l_mn(beta) =
// i^(m-n) sum over k of Delta_km Delta_kn exp(-i k beta),
//   f(alpha_j, beta_i, gamma_k) = sum over m, n of exp(-i m gamma_k) exp(-i n alpha_j) S_mn(beta_i),
//   S_mn(beta) = i^(m-n) sum over |k| < B of T_mnk exp(-i k beta),
//   T_mnk = sum over l of f^l_mn Delta^l_km Delta^l_kn,
// and T_mn,-k = (-1)^(m+n) T_mnk. Synthesis: per m, the sums T (O(B^3) for
// each m, O(B^4) in all), then per (m, n) one FFT of length 4B gives S on
// the half-shifted beta_i = (2i + 1) pi / (4B); then per beta_i a 2D FFT
// over alpha and gamma. Analysis runs the same steps backwards with the
// grid's quadrature weights in beta (the sphere grid's own: exact for
// the products d^l_mn d^l'_mn, polynomials of degree l + l' < 2B in cos beta).
// Work is shared among the workers by m and by beta_i; each (m, n) and each
// plane is computed the same way whoever takes it.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "buffers.h"
#include "row_fft.h"
#include "sphgrid/grid/grid.h"
#include "sphgrid/rotation/rotation.h"
#include "wigner_delta.h"
#include "workers.h"

namespace sphgrid {
namespace detail {

// clear first touches (zeroes) the array the later stages write out of
// order, a slab at a time, so that its pages are had in short steps.
enum class So3Stage { clear, deltas, columns, planes, done };

struct So3Room {
  RowFft long_fft;   // 4B, over k for beta
  RowFft short_fft;  // 2B, over alpha and gamma
  std::unique_ptr<Complex[]> sums;    // B x (2B - 1): T or H per k >= 0 and n
  std::unique_ptr<Complex[]> line;    // 4B
  std::unique_ptr<Complex[]> degree;  // 2B - 1: one degree's coefficients (analysis)
  std::unique_ptr<double[]> delta_work;
};

struct So3Work {
  bool analysis = false;
  std::int32_t B = 0;
  std::int32_t N = 0;
  std::int32_t workers = 1;
  const Complex* coefficients_in = nullptr;
  Complex* coefficients_out = nullptr;
  const Complex* samples_in = nullptr;
  Complex* samples_out = nullptr;
  std::unique_ptr<Complex[]> planes;  // analysis: the 2D transforms of every beta_i
  std::unique_ptr<double[]> deltas;
  std::unique_ptr<double[]> weights;  // analysis: w_i
  std::unique_ptr<Complex[]> shift;   // exp(-i k pi / (4B)) for k = 0..B-1
  std::unique_ptr<So3Room[]> rooms;
  So3Stage stage = So3Stage::clear;
  std::int32_t next = 0;  // first unit of the stage not done
};

void So3WorkDeleter::operator()(So3Work* work) const noexcept { delete work; }

namespace {

std::size_t N3(std::int32_t B) {
  const auto N = 2 * static_cast<std::size_t>(B);
  return N * N * N;
}

std::size_t slot(std::int32_t m, std::int32_t N) { return static_cast<std::size_t>(m < 0 ? m + N : m); }

// i^p for any integer p.
Complex i_power(std::int32_t p) {
  switch (((p % 4) + 4) % 4) {
    case 0: return {1.0, 0.0};
    case 1: return {0.0, 1.0};
    case 2: return {-1.0, 0.0};
    default: return {0.0, -1.0};
  }
}

double parity(std::int64_t p) { return (p & 1) ? -1.0 : 1.0; }

constexpr double kStepBudget = 2.0e7;

std::int32_t stage_units(const So3Work& w) {
  switch (w.stage) {
    case So3Stage::clear: return w.N;
    case So3Stage::deltas: return w.B;
    case So3Stage::columns: return 2 * w.B - 1;
    case So3Stage::planes: return w.N;
    default: return 0;
  }
}

// The relative work of unit u of the stage under way, in multiply-adds.
double unit_cost(const So3Work& w, std::int32_t u) {
  const double B = w.B, N = w.N;
  const double fft = N * 2 * std::log2(4 * B) * 4;  // one FFT of length 4B
  switch (w.stage) {
    case So3Stage::clear: return 16 * N * N;  // first touches of fresh pages cost far more than a multiply-add
    case So3Stage::deltas: return 4.0 * (u + 1) * (u + 1);
    case So3Stage::columns: {
      const double m = std::abs(u - (w.B - 1));
      return 2 * (B * B * B - m * m * m) / 3 + (2 * B - 1) * fft;
    }
    case So3Stage::planes: return 2 * N * fft / 2;
    default: return 1;
  }
}

// Slab j (alpha_j) of the array the stages write: zeroes.
void clear_slab(So3Work& w, std::int32_t j) {
  const auto N = static_cast<std::size_t>(w.N);
  Complex* to = (w.analysis ? w.planes.get() : w.samples_out) + static_cast<std::size_t>(j) * N * N;
  std::fill(to, to + N * N, Complex{});
}

// Synthesis, column m: samples at (slot(n), i, slot(m)) hold S_mn(beta_i).
void synthesise_column(So3Work& w, So3Room& room, std::int32_t m) {
  const std::int32_t B = w.B;
  const auto width = static_cast<std::size_t>(2 * B - 1);
  const auto am = static_cast<std::size_t>(std::abs(m));
  Complex* T = room.sums.get();
  std::fill(T, T + static_cast<std::size_t>(B) * width, Complex{});
  for (std::int32_t l = static_cast<std::int32_t>(am); l < B; ++l) {
    const double* q = w.deltas.get() + delta_table_offset(l);
    const auto L = static_cast<std::size_t>(l) + 1;
    const Complex* c = w.coefficients_in + so3_coefficient_index(l, m, 0);  // c[n] = f^l_mn
    for (std::size_t k = 0; k < L; ++k) {
      const double flip = parity(static_cast<std::int64_t>(l) + static_cast<std::int64_t>(k));
      const double qm = q[k * L + am] * (m < 0 ? flip : 1.0);
      const double* qk = q + k * L;
      Complex* t = T + k * width + static_cast<std::size_t>(B - 1);  // t[n]
      for (std::int32_t n = 0; n < static_cast<std::int32_t>(L); ++n) t[n] += (qm * qk[n]) * c[n];
      const double qf = qm * flip;
      for (std::int32_t n = 1; n < static_cast<std::int32_t>(L); ++n) t[-n] += (qf * qk[n]) * c[-n];
    }
  }
  const auto N = static_cast<std::size_t>(w.N);
  const auto length = 2 * N;
  Complex* line = room.line.get();
  for (std::int32_t n = -(B - 1); n <= B - 1; ++n) {
    const double mirror = parity(static_cast<std::int64_t>(m) + n);
    std::fill(line, line + length, Complex{});
    for (std::int32_t k = 0; k < B; ++k) {
      const Complex value = T[static_cast<std::size_t>(k) * width + static_cast<std::size_t>(n + B - 1)];
      line[k] = value * w.shift[static_cast<std::size_t>(k)];
      if (k > 0) line[length - static_cast<std::size_t>(k)] = (mirror * value) * std::conj(w.shift[static_cast<std::size_t>(k)]);
    }
    forward_fft(room.long_fft, line);
    const Complex phase = i_power(m - n);
    Complex* to = w.samples_out + slot(n, w.N) * N * N + slot(m, w.N);
    for (std::size_t i = 0; i < N; ++i) to[i * N] = phase * line[i];
  }
}

// A 2D FFT over (alpha slot j, gamma slot k) of the plane at beta_i of
// data (stride N*N between j, 1 between k), forward or backward.
void plane_fft(So3Work& w, So3Room& room, Complex* data, bool forward) {
  const auto N = static_cast<std::size_t>(w.N);
  for (std::size_t j = 0; j < N; ++j) {
    Complex* row = data + j * N * N;
    if (forward) {
      forward_fft(room.short_fft, row);
    } else {
      backward_fft(room.short_fft, row);
    }
  }
  Complex* column = room.line.get();
  for (std::size_t k = 0; k < N; ++k) {
    for (std::size_t j = 0; j < N; ++j) column[j] = data[j * N * N + k];
    if (forward) {
      forward_fft(room.short_fft, column);
    } else {
      backward_fft(room.short_fft, column);
    }
    for (std::size_t j = 0; j < N; ++j) data[j * N * N + k] = column[j];
  }
}

void synthesise_plane(So3Work& w, So3Room& room, std::int32_t i) {
  const auto N = static_cast<std::size_t>(w.N);
  const auto B = static_cast<std::size_t>(w.B);
  Complex* data = w.samples_out + static_cast<std::size_t>(i) * N;
  // Order +-B appears in no degree below B.
  for (std::size_t k = 0; k < N; ++k) data[B * N * N + k] = {};
  for (std::size_t j = 0; j < N; ++j) data[j * N * N + B] = {};
  plane_fft(w, room, data, true);
}

// Analysis, plane i: the weighted 2D sums G_mn(beta_i) into planes at (slot(n), i, slot(m)).
void analyse_plane(So3Work& w, So3Room& room, std::int32_t i) {
  const auto N = static_cast<std::size_t>(w.N);
  const std::size_t offset = static_cast<std::size_t>(i) * N;
  const double weight = w.weights[static_cast<std::size_t>(i)];
  for (std::size_t j = 0; j < N; ++j)
    for (std::size_t k = 0; k < N; ++k) w.planes[j * N * N + offset + k] = weight * w.samples_in[j * N * N + offset + k];
  plane_fft(w, room, w.planes.get() + offset, false);
}

void analyse_column(So3Work& w, So3Room& room, std::int32_t m) {
  const std::int32_t B = w.B;
  const auto width = static_cast<std::size_t>(2 * B - 1);
  const auto N = static_cast<std::size_t>(w.N);
  const auto length = 2 * N;
  const auto am = static_cast<std::size_t>(std::abs(m));
  Complex* H = room.sums.get();
  Complex* line = room.line.get();
  for (std::int32_t n = -(B - 1); n <= B - 1; ++n) {
    std::fill(line, line + length, Complex{});
    const Complex* from = w.planes.get() + slot(n, w.N) * N * N + slot(m, w.N);
    for (std::size_t i = 0; i < N; ++i) line[i] = from[i * N];
    backward_fft(room.long_fft, line);
    // H_k = exp(i k pi / 4B) X[k]; folded: H_0, and H_k + (-1)^(m+n) H_-k for k > 0.
    const double mirror = parity(static_cast<std::int64_t>(m) + n);
    for (std::int32_t k = 0; k < B; ++k) {
      const Complex up = line[static_cast<std::size_t>(k)] * std::conj(w.shift[static_cast<std::size_t>(k)]);
      Complex value = up;
      if (k > 0) value += mirror * (line[length - static_cast<std::size_t>(k)] * w.shift[static_cast<std::size_t>(k)]);
      H[static_cast<std::size_t>(k) * width + static_cast<std::size_t>(n + B - 1)] = value;
    }
  }
  constexpr double pi = std::numbers::pi;
  const double cell = pi / static_cast<double>(B);
  Complex* acc = room.degree.get() + static_cast<std::size_t>(B - 1);  // acc[n]
  for (std::int32_t l = static_cast<std::int32_t>(am); l < B; ++l) {
    const double* q = w.deltas.get() + delta_table_offset(l);
    const auto L = static_cast<std::size_t>(l) + 1;
    std::fill(acc - l, acc + l + 1, Complex{});
    for (std::size_t k = 0; k < L; ++k) {
      const double flip = parity(static_cast<std::int64_t>(l) + static_cast<std::int64_t>(k));
      const double qm = q[k * L + am] * (m < 0 ? flip : 1.0);
      const double* qk = q + k * L;
      const Complex* h = H + k * width + static_cast<std::size_t>(B - 1);
      for (std::int32_t n = 0; n < static_cast<std::int32_t>(L); ++n) acc[n] += (qm * qk[n]) * h[n];
      const double qf = qm * flip;
      for (std::int32_t n = 1; n < static_cast<std::int32_t>(L); ++n) acc[-n] += (qf * qk[n]) * h[-n];
    }
    const double norm = static_cast<double>(2 * l + 1) / (8.0 * pi * pi) * cell * cell;
    Complex* to = w.coefficients_out + so3_coefficient_index(l, m, 0);
    for (std::int32_t n = -l; n <= l; ++n) to[n] = (norm * i_power(n - m)) * acc[n];
  }
}

struct StepShare {
  So3Work* work;
  std::int32_t first, end;
  void operator()(std::int32_t worker) const noexcept {
    So3Work& w = *work;
    So3Room& room = w.rooms[static_cast<std::size_t>(worker)];
    for (std::int32_t u = first + worker; u < end; u += w.workers) {
      switch (w.stage) {
        case So3Stage::clear: clear_slab(w, u); break;
        case So3Stage::deltas: fill_delta(u, w.deltas.get() + delta_table_offset(u), room.delta_work.get()); break;
        case So3Stage::columns:
          if (w.analysis) {
            analyse_column(w, room, u - (w.B - 1));
          } else {
            synthesise_column(w, room, u - (w.B - 1));
          }
          break;
        case So3Stage::planes:
          if (w.analysis) {
            analyse_plane(w, room, u);
          } else {
            synthesise_plane(w, room, u);
          }
          break;
        default: break;
      }
    }
  }
};

std::error_code prepare(So3Work& w) {
  const auto B = static_cast<std::size_t>(w.B);
  const auto N = static_cast<std::size_t>(w.N);
  w.deltas = allocate<double>(delta_table_count(w.B));
  w.shift = allocate<Complex>(B);
  w.rooms = allocate<So3Room>(static_cast<std::size_t>(w.workers));
  if (!w.deltas || !w.shift || !w.rooms) return no_memory();
  if (w.analysis) {
    w.planes = allocate<Complex>(N3(w.B));
    w.weights = allocate<double>(N);
    if (!w.planes || !w.weights) return no_memory();
    if (const std::error_code error = quadrature_weights(make_sampling_grid(w.B), w.weights.get(), N)) return error;
  }
  for (std::int32_t r = 0; r < w.workers; ++r) {
    So3Room& room = w.rooms[static_cast<std::size_t>(r)];
    room.sums = allocate<Complex>(B * (2 * B - 1));
    room.line = allocate<Complex>(2 * N);
    room.degree = allocate<Complex>(2 * B - 1);
    room.delta_work = allocate<double>(2 * B);
    if (!room.sums || !room.line || !room.degree || !room.delta_work) return no_memory();
    if (std::error_code error = make_row_fft(room.long_fft, 2 * N)) return error;
    if (std::error_code error = make_row_fft(room.short_fft, N)) return error;
  }
  const long double step = std::numbers::pi_v<long double> / static_cast<long double>(4 * B);
  for (std::size_t k = 0; k < B; ++k) {
    const long double angle = step * static_cast<long double>(k);
    w.shift[k] = {static_cast<double>(std::cos(angle)), static_cast<double>(-std::sin(angle))};
  }
  return {};
}

std::error_code begin(So3Transform& transform, bool analysis, std::int32_t B, const Complex* in, std::size_t in_count,
                      std::size_t in_needed, Complex* out, std::size_t out_count, std::size_t out_needed,
                      std::int32_t workers) {
  transform.work.reset();
  if (B < 1 || B > kMaxSo3BandLimit || workers < 1 || workers > kMaxRotationWorkers) return bad_argument();
  if (in == nullptr || out == nullptr) return errc::null_argument;
  if (in_count < in_needed || out_count < out_needed) return errc::buffer_too_small;
  if (overlap(in, in_needed * sizeof(Complex), out, out_needed * sizeof(Complex))) return bad_argument();
  if (!all_finite(in, in_needed)) return errc::not_finite;
  std::unique_ptr<So3Work, So3WorkDeleter> work(new (std::nothrow) So3Work);
  if (!work) return no_memory();
  work->analysis = analysis;
  work->B = B;
  work->N = 2 * B;
  work->workers = workers;
  if (analysis) {
    work->samples_in = in;
    work->coefficients_out = out;
  } else {
    work->coefficients_in = in;
    work->samples_out = out;
  }
  if (const std::error_code error = prepare(*work)) return error;
  transform.work = std::move(work);
  return {};
}

std::error_code run_all(So3Transform& transform, std::error_code begun) {
  if (begun) return begun;
  while (!so3_done(transform)) {
    if (const std::error_code error = so3_step(transform)) return error;
  }
  return {};
}

}  // namespace
}  // namespace detail

std::size_t so3_coefficient_count(std::int32_t B) noexcept {
  if (B <= 0 || B > kMaxSo3BandLimit) return 0;
  const auto b = static_cast<std::size_t>(B);
  return b * (4 * b * b - 1) / 3;
}

std::size_t so3_sample_count(std::int32_t B) noexcept {
  return B <= 0 || B > kMaxSo3BandLimit ? 0 : detail::N3(B);
}

EulerAngles so3_grid_angles(std::int32_t B, std::int32_t j, std::int32_t i, std::int32_t k) noexcept {
  const double step = std::numbers::pi / static_cast<double>(B);
  return {step * j, std::numbers::pi * static_cast<double>(2 * i + 1) / static_cast<double>(4 * B), step * k};
}

std::error_code begin_so3_synthesis(So3Transform& transform, std::int32_t B, const std::complex<double>* coefficients,
                                    std::size_t coefficient_count, std::complex<double>* samples,
                                    std::size_t sample_count, std::int32_t workers) noexcept {
  return detail::begin(transform, false, B, coefficients, coefficient_count, so3_coefficient_count(B), samples,
                       sample_count, so3_sample_count(B), workers);
}

std::error_code begin_so3_analysis(So3Transform& transform, std::int32_t B, const std::complex<double>* samples,
                                   std::size_t sample_count, std::complex<double>* coefficients,
                                   std::size_t coefficient_count, std::int32_t workers) noexcept {
  return detail::begin(transform, true, B, samples, sample_count, so3_sample_count(B), coefficients,
                       coefficient_count, so3_coefficient_count(B), workers);
}

std::error_code so3_step(So3Transform& transform) noexcept {
  using namespace detail;
  if (!transform.work) return errc::not_started;
  So3Work& w = *transform.work;
  if (w.stage == So3Stage::done) return {};
  const std::int32_t units = stage_units(w);
  // Units up to about kStepBudget multiply-adds per worker, at least one
  // unit per worker: some tens of milliseconds a step.
  const std::int32_t end = step_end(w.next, units, w.workers, kStepBudget, [&w](std::int32_t u) { return unit_cost(w, u); });
  StepShare share{&w, w.next, end};
  run_shares(std::min(w.workers, end - w.next), share);
  w.next = end;
  if (w.next == units) {
    w.next = 0;
    if (w.stage == So3Stage::clear) {
      w.stage = So3Stage::deltas;
    } else if (w.stage == So3Stage::deltas) {
      w.stage = w.analysis ? So3Stage::planes : So3Stage::columns;
    } else if (w.stage == So3Stage::columns) {
      w.stage = w.analysis ? So3Stage::done : So3Stage::planes;
    } else {
      w.stage = w.analysis ? So3Stage::columns : So3Stage::done;
    }
    if (w.stage == So3Stage::done) {
      w.planes.reset();
      w.deltas.reset();
    }
  }
  return {};
}

bool so3_done(const So3Transform& transform) noexcept {
  return transform.work && transform.work->stage == detail::So3Stage::done;
}

std::error_code so3_synthesise(std::int32_t B, const std::complex<double>* coefficients, std::size_t coefficient_count,
                               std::complex<double>* samples, std::size_t sample_count, std::int32_t workers) noexcept {
  So3Transform transform;
  return detail::run_all(transform,
                         begin_so3_synthesis(transform, B, coefficients, coefficient_count, samples, sample_count, workers));
}

std::error_code so3_analyse(std::int32_t B, const std::complex<double>* samples, std::size_t sample_count,
                            std::complex<double>* coefficients, std::size_t coefficient_count,
                            std::int32_t workers) noexcept {
  So3Transform transform;
  return detail::run_all(transform,
                         begin_so3_analysis(transform, B, samples, sample_count, coefficients, coefficient_count, workers));
}

}  // namespace sphgrid
