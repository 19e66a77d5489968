// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Correlation over the rotation group. C(R) = sum over l, m, n of
// f_lm conj(g_ln) conj(D^l_mn(R)): on the grid, the SO(3) synthesis of
// conj(f_lm) g_ln, conjugated; at one rotation, the rotation of g by R
// (rotate_degree) and its inner product with f.
//
// The maximum is refined from the best grid sample by Newton steps in the
// rotation group, R = exp([w]x) R0 with w in R^3, so that no Euler-angle
// singularity (beta = 0 or pi, where only alpha + gamma or gamma - alpha
// counts) can stall it. C is band-limited, so central differences with a
// step well below the grid's spacing give its gradient and Hessian to
// many digits; a step is taken only where C grows, halved until it does.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "buffers.h"
#include "rotate_degree.h"
#include "sphgrid/rotation/rotation.h"
#include "wigner_delta.h"

namespace sphgrid {
namespace detail {
namespace {

using Complex = std::complex<double>;
constexpr double kPi = std::numbers::pi;

struct Matrix {
  double a[3][3];
};

Matrix multiply(const Matrix& x, const Matrix& y) {
  Matrix r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r.a[i][j] = x.a[i][0] * y.a[0][j] + x.a[i][1] * y.a[1][j] + x.a[i][2] * y.a[2][j];
  return r;
}

Matrix about_z(double t) { return {{{std::cos(t), -std::sin(t), 0}, {std::sin(t), std::cos(t), 0}, {0, 0, 1}}}; }
Matrix about_y(double t) { return {{{std::cos(t), 0, std::sin(t)}, {0, 1, 0}, {-std::sin(t), 0, std::cos(t)}}}; }

// R = Rz(gamma) Ry(beta) Rz(alpha).
Matrix matrix_of(const EulerAngles& e) { return multiply(about_z(e.gamma), multiply(about_y(e.beta), about_z(e.alpha))); }

double wrapped(double angle) {
  double a = std::fmod(angle, 2 * kPi);
  if (a < 0) a += 2 * kPi;
  return a >= 2 * kPi ? 0.0 : a;
}

EulerAngles angles_of(const Matrix& r) {
  const double s = std::hypot(r.a[0][2], r.a[1][2]);
  EulerAngles e;
  e.beta = std::atan2(s, r.a[2][2]);
  if (s > 1e-14) {
    e.gamma = std::atan2(r.a[1][2], r.a[0][2]);
    e.alpha = std::atan2(r.a[2][1], -r.a[2][0]);
    // Near beta = 0 or pi, entries of size s give alpha and gamma only to
    // rounding / s each; what R needs to rounding is alpha + gamma (near 0)
    // or gamma - alpha (near pi), which the upper-left block gives:
    //   r00 + r11 = (1 + cos beta) cos(alpha + gamma), r10 - r01 = (1 + cos beta) sin(alpha + gamma),
    //   r00 - r11 = (cos beta - 1) cos(gamma - alpha), r10 + r01 = (cos beta - 1) sin(gamma - alpha).
    // The other combination stays as the small entries give it: its error
    // moves R by only about s times as much.
    const auto correction = [](double accurate, double rough) { return std::remainder(accurate - rough, 2 * kPi); };
    if (r.a[2][2] > 0) {
      const double c = correction(std::atan2(r.a[1][0] - r.a[0][1], r.a[0][0] + r.a[1][1]), e.alpha + e.gamma);
      e.alpha += c / 2;
      e.gamma += c / 2;
    } else {
      const double c = correction(std::atan2(-(r.a[1][0] + r.a[0][1]), -(r.a[0][0] - r.a[1][1])), e.gamma - e.alpha);
      e.alpha -= c / 2;
      e.gamma += c / 2;
    }
  } else if (r.a[2][2] > 0) {  // Rz(alpha + gamma)
    e.gamma = std::atan2(r.a[1][0], r.a[0][0]);
  } else {                     // Rz(gamma - alpha) Ry(pi)
    e.gamma = std::atan2(-r.a[1][0], r.a[1][1]);
  }
  e.alpha = wrapped(e.alpha);
  e.gamma = wrapped(e.gamma);
  return e;
}

// exp([w]x) by Rodrigues' formula.
Matrix exponential(const double w[3]) {
  const double t = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
  const double K[3][3] = {{0, -w[2], w[1]}, {w[2], 0, -w[0]}, {-w[1], w[0], 0}};
  const double a = t < 1e-8 ? 1.0 - t * t / 6 : std::sin(t) / t;
  const double b = t < 1e-8 ? 0.5 - t * t / 24 : (1.0 - std::cos(t)) / (t * t);
  Matrix r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double k2 = 0;
      for (int s = 0; s < 3; ++s) k2 += K[i][s] * K[s][j];
      r.a[i][j] = (i == j ? 1.0 : 0.0) + a * K[i][j] + b * k2;
    }
  return r;
}

// C(R) for fixed f and g, with every Delta^l kept.
struct Evaluator {
  std::int32_t B = 0;
  const Complex* f = nullptr;
  const Complex* g = nullptr;
  std::unique_ptr<double[]> deltas;
  DegreeWork work;
  std::unique_ptr<Complex[]> rotated;
  std::int32_t evaluations = 0;
};

std::error_code make_evaluator(Evaluator& e, std::int32_t B, const Complex* f, const Complex* g, bool keep_deltas) {
  e.B = B;
  e.f = f;
  e.g = g;
  e.rotated = allocate<Complex>(2 * static_cast<std::size_t>(B));
  if (!e.rotated) return no_memory();
  if (const std::error_code error = make_degree_work(B - 1, e.work)) return error;
  if (keep_deltas) {
    e.deltas = allocate<double>(delta_table_count(B));
    if (!e.deltas) return no_memory();
    for (std::int32_t l = 0; l < B; ++l) fill_delta(l, e.deltas.get() + delta_table_offset(l), e.work.delta_work.get());
  }
  return {};
}

std::error_code evaluate(Evaluator& e, const EulerAngles& rotation, Complex* value) {
  RotationPhases phases;
  if (const std::error_code error = make_rotation_phases(rotation, e.B - 1, phases)) return error;
  Complex sum{};
  for (std::int32_t l = 0; l < e.B; ++l) {
    const double* q = e.deltas ? e.deltas.get() + delta_table_offset(l) : e.work.q.get();
    if (!e.deltas) fill_delta(l, e.work.q.get(), e.work.delta_work.get());
    const std::size_t first = static_cast<std::size_t>(l) * static_cast<std::size_t>(l);
    rotate_degree(l, q, phases, e.work, e.g + first, e.rotated.get());
    for (std::size_t m = 0; m <= 2 * static_cast<std::size_t>(l); ++m) sum += e.f[first + m] * std::conj(e.rotated[m]);
  }
  ++e.evaluations;
  *value = sum;
  return {};
}

std::error_code real_part_at(Evaluator& e, const Matrix& r0, const double w[3], double* value) {
  Complex c;
  if (const std::error_code error = evaluate(e, angles_of(multiply(exponential(w), r0)), &c)) return error;
  *value = c.real();
  return {};
}

// Solves -H x = g for a negative definite H by Cholesky; false otherwise.
bool newton_step(const double H[3][3], const double g[3], double x[3]) {
  double L[3][3] = {};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = -H[i][j];
      for (int k = 0; k < j; ++k) s -= L[i][k] * L[j][k];
      if (i == j) {
        if (!(s > 0)) return false;
        L[i][i] = std::sqrt(s);
      } else {
        L[i][j] = s / L[j][j];
      }
    }
  double y[3];
  for (int i = 0; i < 3; ++i) {
    double s = g[i];
    for (int k = 0; k < i; ++k) s -= L[i][k] * y[k];
    y[i] = s / L[i][i];
  }
  for (int i = 2; i >= 0; --i) {
    double s = y[i];
    for (int k = i + 1; k < 3; ++k) s -= L[k][i] * x[k];
    x[i] = s / L[i][i];
  }
  return true;
}

std::error_code refine(Evaluator& e, Matrix& r0, double& best) {
  const double spacing = kPi / static_cast<double>(e.B);
  const double h = 0.02 / static_cast<double>(e.B);
  for (int iteration = 0; iteration < 12; ++iteration) {
    double g[3], H[3][3], plus[3], minus[3];
    for (int i = 0; i < 3; ++i) {
      double w[3] = {0, 0, 0};
      w[i] = h;
      if (std::error_code error = real_part_at(e, r0, w, &plus[i])) return error;
      w[i] = -h;
      if (std::error_code error = real_part_at(e, r0, w, &minus[i])) return error;
      g[i] = (plus[i] - minus[i]) / (2 * h);
      H[i][i] = (plus[i] - 2 * best + minus[i]) / (h * h);
    }
    for (int i = 0; i < 3; ++i)
      for (int j = i + 1; j < 3; ++j) {
        double c[4];
        const double signs[4][2] = {{1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
        for (int s = 0; s < 4; ++s) {
          double w[3] = {0, 0, 0};
          w[i] = signs[s][0] * h;
          w[j] = signs[s][1] * h;
          if (std::error_code error = real_part_at(e, r0, w, &c[s])) return error;
        }
        H[i][j] = H[j][i] = (c[0] - c[1] - c[2] + c[3]) / (4 * h * h);
      }
    double step[3];
    if (!newton_step(H, g, step)) {
      const double norm = std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);
      if (!(norm > 0)) return {};
      for (int i = 0; i < 3; ++i) step[i] = g[i] / norm * (spacing / 4);
    }
    double length = std::sqrt(step[0] * step[0] + step[1] * step[1] + step[2] * step[2]);
    if (length > spacing) {
      for (double& s : step) s *= spacing / length;
      length = spacing;
    }
    bool moved = false;
    for (int halving = 0; halving < 8 && !moved; ++halving) {
      double value = 0;
      if (std::error_code error = real_part_at(e, r0, step, &value)) return error;
      if (value > best) {
        r0 = multiply(exponential(step), r0);
        best = value;
        moved = true;
      } else {
        for (double& s : step) s *= 0.5;
        length *= 0.5;
      }
    }
    if (!moved || length < 1e-11) return {};
  }
  return {};
}

// f or g as given, or scaled by 2^-exponent when its largest part lies
// beyond 2^400 or below 2^-400, so that the products conj(f_lm) g_ln
// neither overflow nor underflow; powers of two scale exactly, and arrays
// of ordinary size are used as they are.
struct Scaled {
  std::unique_ptr<Complex[]> copy;
  const Complex* values = nullptr;
  int exponent = 0;
};

std::error_code scale(const Complex* a, std::size_t count, Scaled& s) {
  s.values = a;
  double largest = 0;
  for (std::size_t k = 0; k < count; ++k) largest = std::max({largest, std::fabs(a[k].real()), std::fabs(a[k].imag())});
  int exponent = 0;
  if (largest > 0) std::frexp(largest, &exponent);
  if (std::abs(exponent) <= 400) return {};
  s.copy = allocate<Complex>(count);
  if (!s.copy) return no_memory();
  for (std::size_t k = 0; k < count; ++k)
    s.copy[k] = {std::ldexp(a[k].real(), -exponent), std::ldexp(a[k].imag(), -exponent)};
  s.values = s.copy.get();
  s.exponent = exponent;
  return {};
}

std::error_code scale_pair(std::int32_t B, const Complex* f, const Complex* g, Scaled& fs, Scaled& gs) {
  const std::size_t count = static_cast<std::size_t>(B) * static_cast<std::size_t>(B);
  if (const std::error_code error = scale(f, count, fs)) return error;
  return scale(g, count, gs);
}

Complex unscaled(Complex value, int exponent) {
  return {std::ldexp(value.real(), exponent), std::ldexp(value.imag(), exponent)};
}

std::error_code out_of_range() { return std::make_error_code(std::errc::result_out_of_range); }

bool valid_pair(std::int32_t B, const Complex* f, const Complex* g, std::size_t alm_count) {
  return B >= 1 && B <= kMaxSo3BandLimit && f != nullptr && g != nullptr &&
         alm_count >= static_cast<std::size_t>(B) * static_cast<std::size_t>(B);
}

std::error_code check_pair(std::int32_t B, const Complex* f, const Complex* g, std::size_t alm_count) {
  if (B < 1 || B > kMaxSo3BandLimit) return bad_argument();
  if (f == nullptr || g == nullptr) return errc::null_argument;
  if (!valid_pair(B, f, g, alm_count)) return errc::buffer_too_small;
  const std::size_t count = static_cast<std::size_t>(B) * static_cast<std::size_t>(B);
  if (!all_finite(f, count) || !all_finite(g, count)) return errc::not_finite;
  return {};
}

}  // namespace
}  // namespace detail

std::error_code correlation_coefficients(std::int32_t B, const std::complex<double>* f, const std::complex<double>* g,
                                         std::size_t alm_count, std::complex<double>* coefficients,
                                         std::size_t coefficient_count) noexcept {
  using namespace detail;
  if (const std::error_code error = check_pair(B, f, g, alm_count)) return error;
  if (coefficients == nullptr) return errc::null_argument;
  if (coefficient_count < so3_coefficient_count(B)) return errc::buffer_too_small;
  for (std::int32_t l = 0; l < B; ++l) {
    const std::size_t first = static_cast<std::size_t>(l) * static_cast<std::size_t>(l) + static_cast<std::size_t>(l);
    for (std::int32_t m = -l; m <= l; ++m)
      for (std::int32_t n = -l; n <= l; ++n)
        coefficients[so3_coefficient_index(l, m, n)] =
            std::conj(f[static_cast<std::size_t>(static_cast<std::int64_t>(first) + m)]) *
            g[static_cast<std::size_t>(static_cast<std::int64_t>(first) + n)];
  }
  return {};
}

std::error_code correlation_samples(std::int32_t B, const std::complex<double>* f, const std::complex<double>* g,
                                    std::size_t alm_count, std::complex<double>* samples, std::size_t sample_count,
                                    std::int32_t workers) noexcept {
  using namespace detail;
  if (const std::error_code error = check_pair(B, f, g, alm_count)) return error;
  if (samples == nullptr) return errc::null_argument;
  if (sample_count < so3_sample_count(B)) return errc::buffer_too_small;
  if (workers < 1 || workers > kMaxRotationWorkers) return bad_argument();
  Scaled fs, gs;
  if (const std::error_code error = scale_pair(B, f, g, fs, gs)) return error;
  const std::size_t count = so3_coefficient_count(B);
  auto coefficients = allocate<Complex>(count);
  if (!coefficients) return no_memory();
  if (const std::error_code error = correlation_coefficients(B, fs.values, gs.values, alm_count, coefficients.get(), count)) {
    return error;
  }
  if (const std::error_code error =
          so3_synthesise(B, coefficients.get(), count, samples, sample_count, workers)) {
    return error;
  }
  const std::size_t total = so3_sample_count(B);
  const int exponent = fs.exponent + gs.exponent;
  for (std::size_t s = 0; s < total; ++s) samples[s] = unscaled(std::conj(samples[s]), exponent);
  if (exponent > 0 && !all_finite(samples, total)) return out_of_range();
  return {};
}

std::error_code correlation_at(std::int32_t B, const std::complex<double>* f, const std::complex<double>* g,
                               std::size_t alm_count, const EulerAngles& rotation,
                               std::complex<double>* value) noexcept {
  using namespace detail;
  if (const std::error_code error = check_pair(B, f, g, alm_count)) return error;
  if (value == nullptr) return errc::null_argument;
  if (!std::isfinite(rotation.alpha) || !std::isfinite(rotation.beta) || !std::isfinite(rotation.gamma)) {
    return errc::not_finite;
  }
  Scaled fs, gs;
  if (const std::error_code error = scale_pair(B, f, g, fs, gs)) return error;
  Evaluator e;
  if (const std::error_code error = make_evaluator(e, B, fs.values, gs.values, false)) return error;
  Complex scaled_value;
  if (const std::error_code error = evaluate(e, rotation, &scaled_value)) return error;
  const Complex result = unscaled(scaled_value, fs.exponent + gs.exponent);
  if (!all_finite(&result, 1)) return out_of_range();
  *value = result;
  return {};
}

std::error_code best_rotation(std::int32_t B, const std::complex<double>* f, const std::complex<double>* g,
                              std::size_t alm_count, const std::complex<double>* samples, std::size_t sample_count,
                              BestRotation* best) noexcept {
  using namespace detail;
  if (const std::error_code error = check_pair(B, f, g, alm_count)) return error;
  if (samples == nullptr || best == nullptr) return errc::null_argument;
  if (sample_count < so3_sample_count(B)) return errc::buffer_too_small;
  const std::size_t total = so3_sample_count(B);
  if (!all_finite(samples, total)) return errc::not_finite;
  std::size_t at = 0;
  for (std::size_t s = 1; s < total; ++s)
    if (samples[s].real() > samples[at].real()) at = s;
  const auto N = static_cast<std::size_t>(2 * B);
  const EulerAngles start = so3_grid_angles(B, static_cast<std::int32_t>(at / (N * N)),
                                            static_cast<std::int32_t>(at / N % N), static_cast<std::int32_t>(at % N));
  Scaled fs, gs;
  if (const std::error_code error = scale_pair(B, f, g, fs, gs)) return error;
  Evaluator e;
  if (const std::error_code error = make_evaluator(e, B, fs.values, gs.values, true)) return error;
  Matrix r = matrix_of(start);
  Complex value;
  if (const std::error_code error = evaluate(e, start, &value)) return error;
  double real_value = value.real();
  if (const std::error_code error = refine(e, r, real_value)) return error;
  best->rotation = angles_of(r);
  best->value = std::ldexp(real_value, fs.exponent + gs.exponent);
  best->grid_value = samples[at].real();
  best->evaluations = e.evaluations;
  return {};
}

}  // namespace sphgrid
