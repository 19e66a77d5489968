// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Rotations of functions on the sphere: Wigner d-matrices, rotation of
// spherical-harmonic coefficients, the transforms on the rotation group
// SO(3) over its Euler-angle grid, and the correlation of two functions
// over all rotations with the rotation that maximises it.
//
// Conventions (docs/rotation.md says the same with examples).
// - Euler angles (alpha, beta, gamma), ZYZ, active, angles in the order
//   they act: the rotation R = Rz(gamma) Ry(beta) Rz(alpha) turns space by
//   alpha about z, then by beta about y, then by gamma about z (fixed axes,
//   right-handed). Rotating a function f gives (R f)(w) = f(R^-1 w). This
//   is healpy's rotate_alm(alm, alpha, beta, gamma).
// - d^l_mn(beta) = <l m| exp(-i beta J_y) |l n>, so d^1_10 = -sin(beta)/sqrt 2,
//   and D^l_mn(R) = <l m| R |l n> = exp(-i m gamma) d^l_mn(beta) exp(-i n alpha).
//   With the coefficients of transform.h (Condon-Shortley phase), the
//   rotated function has a'_lm = sum over n of D^l_mn(R) a_ln.
// - Matrices are row-major over m = -l..l (rows) and n = -l..l (columns):
//   d[(m + l)(2l + 1) + n + l].
// - Coefficient layouts are those of options.h: complex (l*l + l + m) or
//   real (healpy's, m >= 0), for degrees 0..lmax.
// - The Euler-angle grid of band limit B (1 <= B <= kMaxSo3BandLimit):
//   alpha_j = 2 pi j / (2B), beta_i = (2i + 1) pi / (4B) (this grid's polar
//   angles), gamma_k = 2 pi k / (2B), for 0 <= i, j, k < 2B; samples are
//   stored at (j * 2B + i) * 2B + k (alpha outermost, gamma innermost).
// - SO(3) coefficients f^l_mn for 0 <= l < B, |m|, |n| <= l, at
//   l(4l^2 - 1)/3 + (m + l)(2l + 1) + n + l; the function is
//   f(R) = sum over l, m, n of f^l_mn D^l_mn(R).
// - Correlation: C(R) = integral over the sphere of f(w) conj(g(R^-1 w)) dw
//   = sum over l, m of f_lm conj((R g)_lm). Its largest real part is where
//   R g best matches f.
//
// Every call checks its sizes and arguments before it writes anything and
// reports errors as values: invalid_argument (errc::buffer_too_small,
// errc::null_argument and plain invalid_argument for a degree or band limit
// out of range), errc::not_finite for a NaN or an infinity in the input or
// the angles, not_enough_memory when the work arrays cannot be had. Nothing
// throws. workers must lie in 1..kMaxRotationWorkers (else
// invalid_argument); calls with workers > 1 start up to that many threads
// and join them before returning; the results are bitwise the same for
// every count.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <system_error>

#include "sphgrid/transform/options.h"

namespace sphgrid {

// The largest degree of the d-matrices and of the rotations.
inline constexpr std::int32_t kMaxWignerDegree = 4095;
// The largest band limit of the SO(3) transforms (the samples alone take
// 128 B^3 bytes: 16 GiB at B = 512).
inline constexpr std::int32_t kMaxSo3BandLimit = 512;

// The most worker threads a rotation call takes; a larger count is refused.
inline constexpr std::int32_t kMaxRotationWorkers = 1024;

struct EulerAngles {
  double alpha = 0.0;  // first, about z
  double beta = 0.0;   // second, about y
  double gamma = 0.0;  // third, about z
};

// Angles of any size are reduced modulo 2 pi exactly (1e15 or 1e300 rad
// give the rotation they stand for), and a phase exp(-i m t) is as exact at
// m = 4095 as at m = 1.

namespace detail {
struct WignerDWork;
struct WignerDWorkDeleter {
  void operator()(WignerDWork* work) const noexcept;
};
}  // namespace detail

// d^l_mn(beta) for all m, n: (2l + 1)^2 values, row-major as above.
// 0 <= l <= kMaxWignerDegree; O(l^3) time, O(l^2) memory besides d. With
// workers > 1 the rows are shared among that many threads.
[[nodiscard]] std::error_code wigner_d(std::int32_t l, double beta, double* d, std::size_t count,
                                       std::int32_t workers = 1) noexcept;

// The same matrix in steps (some tens of milliseconds each), so that a
// caller can stop between them: begin_wigner_d, then wigner_d_step until
// wigner_d_done. d must stay valid until the last step; its contents are
// complete only then. A step of a matrix never begun is errc::not_started
// (and wigner_d_done is false for it), as for the other stepped calls.
struct WignerDMatrix {
  std::unique_ptr<detail::WignerDWork, detail::WignerDWorkDeleter> work;
};
[[nodiscard]] std::error_code begin_wigner_d(WignerDMatrix& matrix, std::int32_t l, double beta, double* d,
                                             std::size_t count, std::int32_t workers = 1) noexcept;
[[nodiscard]] std::error_code wigner_d_step(WignerDMatrix& matrix) noexcept;
[[nodiscard]] bool wigner_d_done(const WignerDMatrix& matrix) noexcept;

// Row m of d^l(beta): row[n + l] = d^l_mn(beta), 2l + 1 values, O(l^2) time.
[[nodiscard]] std::error_code wigner_d_row(std::int32_t l, std::int32_t m, double beta, double* row,
                                           std::size_t count) noexcept;

// What a rotation of coefficients works on.
struct RotationOptions {
  std::int32_t lmax = -1;      // 0..kMaxWignerDegree; must be given
  bool real_layout = false;    // healpy's layout (mmax = lmax) instead of the complex one
  std::int32_t batch = 1;      // arrays one after another, each of the layout's length
  std::int32_t workers = 1;    // threads the call may use
  std::int32_t first_degree = 0;  // only degrees first_degree..last_degree are written
  std::int32_t last_degree = -1;  // below 0: lmax
};

// Rotates batch coefficient arrays by R: out = D(R) in, degree by degree.
// in == out rotates in place; otherwise the arrays must not overlap. count
// is the length of each of in and out (at least batch times the layout's
// length). Degrees outside first_degree..last_degree are not touched in
// out, so a long rotation can be done a range of degrees at a time. With
// the real layout the m = 0 coefficients' imaginary parts are taken as
// zero (the function is real) and come out zero.
[[nodiscard]] std::error_code rotate_coefficients(const EulerAngles& rotation, const std::complex<double>* in,
                                                  std::complex<double>* out, std::size_t count,
                                                  const RotationOptions& options) noexcept;

// B(4B^2 - 1)/3 coefficients, (2B)^3 samples; 0 for a B outside
// 1..kMaxSo3BandLimit.
[[nodiscard]] std::size_t so3_coefficient_count(std::int32_t B) noexcept;
[[nodiscard]] std::size_t so3_sample_count(std::int32_t B) noexcept;
inline std::size_t so3_coefficient_index(std::int32_t l, std::int32_t m, std::int32_t n) noexcept {
  const auto L = static_cast<std::int64_t>(l);
  return static_cast<std::size_t>(L * (4 * L * L - 1) / 3 + (m + L) * (2 * L + 1) + n + L);
}
// The Euler angles of sample (j, i, k) of the grid of band limit B.
EulerAngles so3_grid_angles(std::int32_t B, std::int32_t j, std::int32_t i, std::int32_t k) noexcept;

namespace detail {
struct So3Work;
struct So3WorkDeleter {
  void operator()(So3Work* work) const noexcept;
};
}  // namespace detail

// An SO(3) transform under way, done in steps so that a caller can stop
// between them: begin_*, then so3_step until so3_done. The buffers given to
// begin_* must stay valid and unchanged until the last step. Move-only; it
// frees its work arrays when it goes. Memory besides the caller's arrays:
// the d(pi/2) matrices of every degree, B^3 / 3 doubles, and O(B^2) per worker.
struct So3Transform {
  std::unique_ptr<detail::So3Work, detail::So3WorkDeleter> work;
};

// Synthesis: coefficients (so3_coefficient_count) to samples (so3_sample_count).
[[nodiscard]] std::error_code begin_so3_synthesis(So3Transform& transform, std::int32_t B,
                                                  const std::complex<double>* coefficients,
                                                  std::size_t coefficient_count, std::complex<double>* samples,
                                                  std::size_t sample_count, std::int32_t workers) noexcept;
// Analysis: samples to coefficients, exact (to rounding) for samples of a
// function of band limit B, by the quadrature of the grid.
[[nodiscard]] std::error_code begin_so3_analysis(So3Transform& transform, std::int32_t B,
                                                 const std::complex<double>* samples, std::size_t sample_count,
                                                 std::complex<double>* coefficients, std::size_t coefficient_count,
                                                 std::int32_t workers) noexcept;
// A step of a transform never begun (or whose begin failed) is
// errc::not_started, and so3_done is false for it, as for the other
// stepped calls: a loop `while (!so3_done(t)) if (auto e = so3_step(t)) ...`
// ends on that error.
[[nodiscard]] std::error_code so3_step(So3Transform& transform) noexcept;
[[nodiscard]] bool so3_done(const So3Transform& transform) noexcept;

[[nodiscard]] std::error_code so3_synthesise(std::int32_t B, const std::complex<double>* coefficients,
                                             std::size_t coefficient_count, std::complex<double>* samples,
                                             std::size_t sample_count, std::int32_t workers = 1) noexcept;
[[nodiscard]] std::error_code so3_analyse(std::int32_t B, const std::complex<double>* samples,
                                          std::size_t sample_count, std::complex<double>* coefficients,
                                          std::size_t coefficient_count, std::int32_t workers = 1) noexcept;

// The SO(3) coefficients of conj(C) for f and g in the complex layout of
// degrees below B (B*B each): c^l_mn = conj(f_lm) g_ln; their synthesis is
// conj(C), which correlation_samples conjugates back.
[[nodiscard]] std::error_code correlation_coefficients(std::int32_t B, const std::complex<double>* f,
                                                       const std::complex<double>* g, std::size_t alm_count,
                                                       std::complex<double>* coefficients,
                                                       std::size_t coefficient_count) noexcept;
// C on the Euler-angle grid of band limit B from f and g (complex layout).
// f and g of any finite size are scaled inside by powers of two (exactly);
// a C beyond the double range is std::errc::result_out_of_range, here and
// in correlation_at.
[[nodiscard]] std::error_code correlation_samples(std::int32_t B, const std::complex<double>* f,
                                                  const std::complex<double>* g, std::size_t alm_count,
                                                  std::complex<double>* samples, std::size_t sample_count,
                                                  std::int32_t workers = 1) noexcept;
// C(R) at one rotation, exactly: O(B^3).
[[nodiscard]] std::error_code correlation_at(std::int32_t B, const std::complex<double>* f,
                                             const std::complex<double>* g, std::size_t alm_count,
                                             const EulerAngles& rotation, std::complex<double>* value) noexcept;

struct BestRotation {
  EulerAngles rotation;      // beta in [0, pi], alpha and gamma in [0, 2 pi)
  double value = 0.0;        // Re C there
  double grid_value = 0.0;   // Re C at the best grid sample
  std::int32_t evaluations = 0;  // of C off the grid
};

// The rotation where Re C is largest: the best sample of the grid, then a
// local Newton ascent on the band-limited C in the rotation group itself
// (no Euler-angle singularity at beta = 0 or pi), each step accepted only
// where C grows. samples is correlation_samples' output for f and g.
[[nodiscard]] std::error_code best_rotation(std::int32_t B, const std::complex<double>* f,
                                            const std::complex<double>* g, std::size_t alm_count,
                                            const std::complex<double>* samples, std::size_t sample_count,
                                            BestRotation* best) noexcept;

}  // namespace sphgrid
