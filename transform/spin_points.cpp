// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Synthesis at any points. The points are ordered by their angle from the
// nearer pole, theta' = min(theta, pi - theta) (sorted from the equator to
// the pole), and points of equal theta' share one lane of the kernel, whose
// north sums serve theta and whose south sums serve pi - theta: a ring of
// points costs one Legendre sum per m. Lanes go kLanesPerChunk at a time;
// per chunk a table holds every m's Fourier coefficient per lane and side,
// and each point then sums its row of the table against exp(i m phi).
// A ring of points of one side, evenly spaced in phi in the order given (as
// HEALPix's rings are), takes that sum for all its points at once through
// one FFT of the ring's length.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "spin_work.h"

namespace sphgrid {
namespace detail {
namespace {

using Complex = std::complex<double>;

constexpr std::int32_t kLanesPerChunk = 64;
// exp(i m phi) by products of exp(i phi), set afresh from sines and cosines
// every kReseed orders, so the rounding of the products does not pile up.
constexpr std::int32_t kReseed = 32;
// Rings of fewer points sum directly.
constexpr std::size_t kFftRing = 16;

double folded(double theta) {
  return theta <= std::numbers::pi / 2 ? theta : static_cast<double>(std::numbers::pi_v<long double> - theta);
}

struct Points {
  std::int32_t spin, lmax, mmax, workers;
  const Complex* e;
  const Complex* b;
  const double* theta;
  const double* phi;
  double* first;
  double* second;
  // order[k]: the points by folded theta, decreasing; groups: the start of
  // each run of equal folded theta in order, and its end.
  const std::size_t* order;
  const std::size_t* group_start;
  std::size_t group_count;
  std::size_t point_count;
  const SpinStartShape* shapes;
  const SpinKernelSet* kernels;
};

// One worker's room: the kernel's, and the table [lane][m][4] of the
// Fourier coefficients of one chunk (north m, north -m, south m, south -m).
struct ChunkRoom {
  SpinScratch scratch;
  std::unique_ptr<double[]> x, t;
  std::unique_ptr<HalfAngleLogs[]> logs;
  std::unique_ptr<Complex[]> table;
  std::unique_ptr<std::size_t[]> side;  // one side of a group: its points, the largest group long
  RowFft fft;                           // for the last ring length
  std::unique_ptr<Complex[]> ring;
  std::size_t ring_length = 0;
};

std::error_code make_room(ChunkRoom& room, std::int32_t lmax, std::int32_t mmax, std::size_t largest_group) {
  if (std::error_code error = make_spin_scratch(room.scratch, lmax, kLanesPerChunk, 0)) return error;
  room.x = allocate_spin<double>(kLanesPerChunk);
  room.t = allocate_spin<double>(kLanesPerChunk);
  room.logs = allocate_spin<HalfAngleLogs>(kLanesPerChunk);
  room.table = allocate_spin<Complex>(static_cast<std::size_t>(kLanesPerChunk) * (static_cast<std::size_t>(mmax) + 1) * 4);
  room.side = allocate_spin<std::size_t>(largest_group);
  if (!room.x || !room.t || !room.logs || !room.table || !room.side)
    return std::make_error_code(std::errc::not_enough_memory);
  return {};
}

// sum over m of the table's row against exp(i m phi): the complex value, or
// for spin 0 the real one, Re f_0 + 2 Re sum over m > 0 of f_m exp(i m phi).
// exp(i m phi) for m = 0, 1, ... in turn.
struct Turn {
  Complex step, value = 1.0;
  double phi;
  std::int32_t m = 0;
  explicit Turn(double angle) : step(std::polar(1.0, angle)), phi(angle) {}
  void next() {
    ++m;
    if (m % kReseed == 0) {
      const long double angle = static_cast<long double>(m) * phi;
      value = {static_cast<double>(std::cos(angle)), static_cast<double>(std::sin(angle))};
    } else {
      value *= step;
    }
  }
};

// The terms of order m and -m at phi: (m = 0 ? 1 : 2) f_m exp(i m phi) for a
// real field, f_m exp(i m phi) and f_-m exp(-i m phi) otherwise.
Complex up_term(const Complex* at, int up, bool real, const Turn& turn) {
  return real ? (turn.m == 0 ? 1.0 : 2.0) * (at[up] * turn.value) : at[up] * turn.value;
}

Complex sum_orders(const Complex* row, std::int32_t mmax, bool south, bool real, double phi) {
  Turn turn(phi);
  Complex total{};
  const int up = south ? 2 : 0;
  for (std::int32_t m = 0; m <= mmax; ++m, turn.next()) {
    const Complex* at = row + static_cast<std::size_t>(m) * 4;
    total += up_term(at, up, real, turn);
    if (!real && m > 0) total += at[up + 1] * std::conj(turn.value);
  }
  return total;
}

// Whether the points lie evenly around their ring in the order given:
// phi_j = phi_0 + 2 pi j / n to rounding.
bool even_ring(const double* phi, const std::size_t* points, std::size_t n) {
  if (n < kFftRing) return false;
  const long double turn = 2 * std::numbers::pi_v<long double>;
  const long double first = phi[points[0]];
  for (std::size_t j = 1; j < n; ++j) {
    const long double expected = first + turn * static_cast<long double>(j) / static_cast<long double>(n);
    const long double tolerance = 1e-14L * (1 + std::fabs(expected));
    const long double difference = static_cast<long double>(phi[points[j]]) - expected;
    // Within the tolerance the remainder is the difference itself; only
    // points a whole turn away need it.
    if (std::fabs(difference) <= tolerance) continue;
    if (!(std::fabs(std::remainder(difference, turn)) <= tolerance)) return false;
  }
  return true;
}

// The ring's values through one backward FFT of its length n:
// c_k = sum over m = k (mod n) of f_m exp(i m phi_0), value_j = sum_k c_k exp(2 pi i jk / n).
// The values are left in room.ring; false when the FFT's room cannot be had
// (the caller then sums directly).
bool ring_by_fft(ChunkRoom& room, const Complex* row, std::int32_t mmax, bool south, bool real, const double* phi,
                 const std::size_t* points, std::size_t n) {
  if (room.ring_length != n) {
    room.ring_length = 0;
    room.ring = allocate_spin<Complex>(n);
    if (!room.ring || make_row_fft(room.fft, n)) return false;
    room.ring_length = n;
  }
  Complex* c = room.ring.get();
  std::fill(c, c + n, Complex{});
  Turn turn(phi[points[0]]);
  const int up = south ? 2 : 0;
  for (std::int32_t m = 0; m <= mmax; ++m, turn.next()) {
    const Complex* at = row + static_cast<std::size_t>(m) * 4;
    const std::size_t k = static_cast<std::size_t>(m) % n;
    c[k] += up_term(at, up, real, turn);
    if (!real && m > 0) c[(n - k) % n] += at[up + 1] * std::conj(turn.value);
  }
  backward_fft(room.fft, c);
  return true;
}

void put(const Points& pts, std::size_t point, Complex value, bool real) {
  if (real) {
    // The columns carried -a_lm (pair_columns' a_lm = -E).
    pts.first[point] = -value.real();
  } else {
    pts.first[point] = value.real();
    if (pts.second) pts.second[point] = value.imag();
  }
}

void run_chunk(const Points& pts, ChunkRoom& room, std::size_t first_group, std::size_t end_group) {
  const auto lanes = static_cast<std::int32_t>(end_group - first_group);
  for (std::int32_t k = 0; k < kLanesPerChunk; ++k) {
    const std::size_t g = first_group + static_cast<std::size_t>(std::min(k, lanes - 1));
    const double theta = folded(pts.theta[pts.order[pts.group_start[g]]]);
    const auto angle = static_cast<long double>(theta);
    const long double half_sine = std::sin(angle / 2);
    room.x[static_cast<std::size_t>(k)] = static_cast<double>(std::cos(angle));
    room.t[static_cast<std::size_t>(k)] = static_cast<double>(2 * half_sine * half_sine);
    room.logs[static_cast<std::size_t>(k)] = half_angle_logs(theta);
  }
  const bool real = pts.spin == 0;
  const auto M = static_cast<std::size_t>(pts.mmax) + 1;
  SpinScratch& s = room.scratch;
  s.started_m = -1;  // new angles
  for (std::int32_t m = 0; m <= pts.mmax; ++m) {
    const bool empty = spin_start_degree(m, pts.spin) > pts.lmax;
    if (!empty) {
      const SpinColumn column = spin_column(s, m, pts.spin, pts.lmax);
      const SpinLaneStarts starts =
          spin_lane_starts(s, pts.shapes, room.logs.get(), room.x.get(), room.t.get(), m, pts.spin, lanes, kLanesPerChunk);
      pair_columns(pts.e, pts.b, column, pts.spin, s.u.get(), s.v.get());
      if (real) {
        // Spin 0: a_lm = -E, so v = -a_lm; only m >= 0 is needed.
        for (std::int32_t i = 0; i <= pts.lmax - m; ++i) s.u[static_cast<std::size_t>(i)] = {};
      }
      pts.kernels->synthesise(column, starts, s.u.get(), s.v.get(), m > pts.spin, s.lanes.get());
    }
    const double* out = s.lanes.get();
    for (std::int32_t k = 0; k < lanes; ++k) {
      Complex* at = room.table.get() + (static_cast<std::size_t>(k) * M + static_cast<std::size_t>(m)) * 4;
      if (empty) {
        at[0] = at[1] = at[2] = at[3] = {};
        continue;
      }
      constexpr std::size_t P = kLanesPerChunk;
      const auto q = static_cast<std::size_t>(k);
      at[0] = {out[2 * P + q], out[3 * P + q]};
      at[1] = {out[0 * P + q], out[1 * P + q]};
      at[2] = {out[6 * P + q], out[7 * P + q]};
      at[3] = {out[4 * P + q], out[5 * P + q]};
    }
  }
  for (std::int32_t k = 0; k < lanes; ++k) {
    const std::size_t g = first_group + static_cast<std::size_t>(k);
    const std::size_t end = g + 1 < pts.group_count ? pts.group_start[g + 1] : pts.point_count;
    const Complex* row = room.table.get() + static_cast<std::size_t>(k) * M * 4;
    for (int side = 0; side < 2; ++side) {
      // The group's points of one side, in the order given.
      std::size_t n = 0;
      for (std::size_t at = pts.group_start[g]; at < end; ++at) {
        const std::size_t point = pts.order[at];
        if ((pts.theta[point] > std::numbers::pi / 2) == (side == 1)) room.side[n++] = point;
      }
      if (n == 0) continue;
      const bool south = side == 1;
      const std::size_t* points = room.side.get();
      const bool by_fft = even_ring(pts.phi, points, n) && ring_by_fft(room, row, pts.mmax, south, real, pts.phi, points, n);
      if (by_fft) {
        for (std::size_t j = 0; j < n; ++j) put(pts, points[j], room.ring[j], real);
      } else {
        for (std::size_t j = 0; j < n; ++j)
          put(pts, points[j], sum_orders(row, pts.mmax, south, real, pts.phi[points[j]]), real);
      }
    }
  }
}

}  // namespace
}  // namespace detail

std::error_code synthesise_at(std::int32_t spin, const TransformOptions& options, const std::complex<double>* alm,
                              const std::complex<double>* alm_b, std::size_t alm_count, const double* theta,
                              const double* phi, std::size_t point_count, double* first, double* second,
                              std::size_t out_count) noexcept {
  using namespace detail;
  const std::int32_t lmax = options.lmax;
  const std::int32_t mmax = options.mmax < 0 ? lmax : options.mmax;
  if (lmax < 0 || lmax >= kMaxTransformBandLimit || mmax > lmax) return errc::degree_out_of_range;
  if (spin < 0 || spin > kMaxTransformBandLimit) return std::make_error_code(std::errc::invalid_argument);
  const std::size_t coefficients = real_layout_count(lmax, mmax);
  if (point_count == 0 && theta == nullptr) theta = phi = first;  // nothing to read; still check the others
  if (spin == 0) {
    if (std::error_code error = check_buffers({{alm, alm_count, coefficients, sizeof(Complex), false},
                                               {theta, point_count, point_count, sizeof(double), false},
                                               {phi, point_count, point_count, sizeof(double), false},
                                               {first, out_count, point_count, sizeof(double), true}}))
      return error;
    if (second && check_buffers({{second, out_count, point_count, sizeof(double), true},
                                 {first, out_count, point_count, sizeof(double), true}}))
      return errc::arrays_overlap;
  } else if (std::error_code error = check_buffers({{alm, alm_count, coefficients, sizeof(Complex), false},
                                                    {alm_b, alm_count, coefficients, sizeof(Complex), false},
                                                    {theta, point_count, point_count, sizeof(double), false},
                                                    {phi, point_count, point_count, sizeof(double), false},
                                                    {first, out_count, point_count, sizeof(double), true},
                                                    {second, out_count, point_count, sizeof(double), true}})) {
    return error;
  }
  if (!finite_doubles(reinterpret_cast<const double*>(alm), 2 * coefficients) ||
      (spin != 0 && !finite_doubles(reinterpret_cast<const double*>(alm_b), 2 * coefficients)) ||
      !finite_doubles(theta, point_count) || !finite_doubles(phi, point_count)) {
    return errc::not_finite;
  }
  for (std::size_t k = 0; k < point_count; ++k)
    if (!(theta[k] >= 0.0 && theta[k] <= std::numbers::pi)) return std::make_error_code(std::errc::invalid_argument);
  if (point_count == 0) return {};

  auto order = allocate_spin<std::size_t>(point_count);
  auto group_start = allocate_spin<std::size_t>(point_count);
  auto shapes = allocate_spin<SpinStartShape>(static_cast<std::size_t>(mmax) + 1);
  const std::int32_t workers = std::clamp(options.workers, 1, kMaxSpinWorkers);  // as the scalar transforms
  auto rooms = allocate_spin<ChunkRoom>(static_cast<std::size_t>(workers));
  if (!order || !group_start || !shapes || !rooms) return std::make_error_code(std::errc::not_enough_memory);
  std::size_t groups = 0;
  {
    // Sorted as (folded theta, index) pairs side by side: no look-up
    // through the indices at each comparison.
    struct Keyed {
      double folded_theta;
      std::size_t index;
    };
    auto keyed = allocate_spin<Keyed>(point_count);
    if (!keyed) return std::make_error_code(std::errc::not_enough_memory);
    for (std::size_t k = 0; k < point_count; ++k) keyed[k] = {folded(theta[k]), k};
    std::sort(keyed.get(), keyed.get() + point_count, [](const Keyed& a, const Keyed& b) {
      return a.folded_theta > b.folded_theta || (a.folded_theta == b.folded_theta && a.index < b.index);
    });
    for (std::size_t k = 0; k < point_count; ++k) {
      order[k] = keyed[k].index;
      if (k == 0 || keyed[k].folded_theta != keyed[k - 1].folded_theta) group_start[groups++] = k;
    }
  }
  std::size_t largest_group = 0;
  for (std::size_t g = 0; g < groups; ++g)
    largest_group = std::max(largest_group, (g + 1 < groups ? group_start[g + 1] : point_count) - group_start[g]);
  for (std::int32_t t = 0; t < workers; ++t)
    if (std::error_code error = make_room(rooms[static_cast<std::size_t>(t)], lmax, mmax, largest_group))
      return error;
  spin_start_shapes(spin, mmax, shapes.get());

  const Points pts{spin, lmax, mmax, workers, alm, spin == 0 ? nullptr : alm_b, theta, phi, first,
                   spin == 0 ? nullptr : second, order.get(), group_start.get(), groups, point_count, shapes.get(), &best_spin_kernel_set()};
  const std::size_t chunks = (groups + kLanesPerChunk - 1) / kLanesPerChunk;
  run_shares(workers, [&](std::int32_t worker) {
    for (std::size_t c = static_cast<std::size_t>(worker); c < chunks; c += static_cast<std::size_t>(workers)) {
      const std::size_t from = c * kLanesPerChunk;
      run_chunk(pts, rooms[static_cast<std::size_t>(worker)], from, std::min(groups, from + kLanesPerChunk));
    }
  });
  return {};
}

std::error_code gradient_at(const TransformOptions& options, const std::complex<double>* alm, std::size_t alm_count,
                            const double* theta, const double* phi, std::size_t point_count, double* d_theta,
                            double* d_phi, std::size_t out_count) noexcept {
  using namespace detail;
  const std::int32_t lmax = options.lmax;
  const std::int32_t mmax = options.mmax < 0 ? lmax : options.mmax;
  if (lmax < 0 || lmax >= kMaxTransformBandLimit || mmax > lmax) return errc::degree_out_of_range;
  const std::size_t coefficients = real_layout_count(lmax, mmax);
  if (!alm) return errc::null_argument;
  if (alm_count < coefficients) return errc::bad_size;
  auto e = allocate_spin<Complex>(coefficients);
  auto zero = allocate_spin<Complex>(coefficients);
  if (!e || !zero) return std::make_error_code(std::errc::not_enough_memory);
  for (std::int32_t m = 0; m <= mmax; ++m)
    for (std::int32_t l = m; l <= lmax; ++l) {
      const std::size_t index = real_layout_index(lmax, l, m);
      e[index] = std::sqrt(static_cast<double>(l) * (l + 1)) * alm[index];
      zero[index] = {};
    }
  return synthesise_at(1, options, e.get(), zero.get(), coefficients, theta, phi, point_count, d_theta, d_phi,
                       out_count);
}

}  // namespace sphgrid
