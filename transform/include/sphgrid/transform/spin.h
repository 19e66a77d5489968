// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Spin-weighted transforms on the sampling grid, gradients, and synthesis
// at any points.
//
// Conventions (those of transform.h, and healpy's for spin fields).
// - sY_lm(theta, phi) = (-1)^s sqrt((2l + 1) / (4 pi)) d^l_{m,-s}(theta) exp(i m phi)
//   for l >= s >= 0, with Wigner's small d; for s = 0 it is transform.h's
//   Y_lm, Condon-Shortley phase included, and
//   s+1Y_lm = eth sY_lm / sqrt((l - s)(l + s + 1)),  eth = -(d/dtheta + i / sin theta d/dphi - s cot theta).
// - Complex form: the spin-s field sf = sum over s <= l <= lmax, |m| <= min(l, mmax)
//   of a_lm sY_lm, coefficients in the complex layout of options.h. The
//   coefficients of l < s are ignored by synthesis and zero from analysis.
// - Pair form (healpy's alm2map_spin / map2alm_spin): two real maps Q, U and
//   two coefficient arrays E, B in the real layout of options.h, with
//     Q + iU = sum a_lm sY_lm,      a_lm = -(E_lm + i B_lm),
//     Q - iU = sum a'_lm (-s)Y_lm,  a'_lm = -(-1)^s (E_lm - i B_lm),
//   and E_l,-m = (-1)^m conj(E_lm), likewise B. For s = 0, Q and U are the
//   real syntheses of -E and -B. Imaginary parts of E_l0, B_l0 are ignored.
// - Gradient: for a real f with coefficients a_lm (real layout), the pair
//   form with s = 1, E = sqrt(l(l+1)) a_lm, B = 0 gives
//   Q = df/dtheta and U = (1 / sin theta) df/dphi (healpy's alm2map_der1).
// - Analysis is the quadrature of transform.h with the grid's weights: exact
//   for band-limited fields of degree below B. Input holding a NaN or an
//   infinity is refused (errc::not_finite).
// - options: lmax (below 0: B - 1; at most B - 1 on the grid), mmax (below
//   0: lmax), workers (threads; below 1 runs one, above kMaxSpinWorkers,
//   the scalar transforms' kMaxTransformWorkers, runs that many; results
//   are the same bits for every count). Spin 0 <= s <= kMaxTransformBandLimit;
//   s > lmax gives zeros.
//
// Every function checks its sizes before writing anything and reports
// errors as values, each also equal to std::errc::invalid_argument, as the
// scalar transforms do where they share a fault: errc::not_a_grid,
// band_limit_too_large, degree_out_of_range (lmax, mmax), bad_size for an
// array below its length, null_argument, arrays_overlap (input and output
// must not overlap), not_finite; plain invalid_argument for a spin out of
// range or a theta outside [0, pi]; not_enough_memory when the work arrays
// cannot be had. Nothing throws. The step-wise
// form lets a caller stop between steps: begin_*, then spin_step until
// spin_done; the buffers must stay valid and unchanged until the last step.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <system_error>

#include "sphgrid/grid/grid.h"
#include "sphgrid/transform/options.h"
#include "sphgrid/transform/transform.h"

namespace sphgrid {

inline constexpr std::int32_t kMaxSpinWorkers = kMaxTransformWorkers;

namespace detail {
struct SpinWork;
struct SpinWorkDeleter {
  void operator()(SpinWork* work) const noexcept;
};
}  // namespace detail

// A spin transform under way: move-only, frees its work arrays when it goes.
struct SpinTransform {
  std::unique_ptr<detail::SpinWork, detail::SpinWorkDeleter> work;
};

// Pair form: E, B (real layout, alm_count each) <-> Q, U (N*N each).
[[nodiscard]] std::error_code begin_spin_synthesis(SpinTransform& transform, const SamplingGrid& grid,
                                                   std::int32_t spin, const TransformOptions& options,
                                                   const std::complex<double>* e, const std::complex<double>* b,
                                                   std::size_t alm_count, double* q, double* u,
                                                   std::size_t value_count) noexcept;
[[nodiscard]] std::error_code begin_spin_analysis(SpinTransform& transform, const SamplingGrid& grid,
                                                  std::int32_t spin, const TransformOptions& options,
                                                  const double* q, const double* u, std::size_t value_count,
                                                  std::complex<double>* e, std::complex<double>* b,
                                                  std::size_t alm_count) noexcept;
// Complex form: a_lm (complex layout) <-> complex samples (N*N).
[[nodiscard]] std::error_code begin_complex_spin_synthesis(SpinTransform& transform, const SamplingGrid& grid,
                                                           std::int32_t spin, const TransformOptions& options,
                                                           const std::complex<double>* alm, std::size_t alm_count,
                                                           std::complex<double>* values,
                                                           std::size_t value_count) noexcept;
[[nodiscard]] std::error_code begin_complex_spin_analysis(SpinTransform& transform, const SamplingGrid& grid,
                                                          std::int32_t spin, const TransformOptions& options,
                                                          const std::complex<double>* values,
                                                          std::size_t value_count, std::complex<double>* alm,
                                                          std::size_t alm_count) noexcept;
// Gradient: a_lm of a real field (real layout) to df/dtheta and
// (1 / sin theta) df/dphi on the grid.
[[nodiscard]] std::error_code begin_gradient(SpinTransform& transform, const SamplingGrid& grid,
                                             const TransformOptions& options, const std::complex<double>* alm,
                                             std::size_t alm_count, double* d_theta, double* d_phi,
                                             std::size_t value_count) noexcept;

// One block of the work (errc::not_started for a transform never begun).
[[nodiscard]] std::error_code spin_step(SpinTransform& transform) noexcept;
bool spin_done(const SpinTransform& transform) noexcept;

// The one-call forms.
[[nodiscard]] std::error_code spin_synthesise(const SamplingGrid& grid, std::int32_t spin,
                                              const TransformOptions& options, const std::complex<double>* e,
                                              const std::complex<double>* b, std::size_t alm_count, double* q,
                                              double* u, std::size_t value_count) noexcept;
[[nodiscard]] std::error_code spin_analyse(const SamplingGrid& grid, std::int32_t spin,
                                           const TransformOptions& options, const double* q, const double* u,
                                           std::size_t value_count, std::complex<double>* e,
                                           std::complex<double>* b, std::size_t alm_count) noexcept;
[[nodiscard]] std::error_code complex_spin_synthesise(const SamplingGrid& grid, std::int32_t spin,
                                                      const TransformOptions& options,
                                                      const std::complex<double>* alm, std::size_t alm_count,
                                                      std::complex<double>* values, std::size_t value_count) noexcept;
[[nodiscard]] std::error_code complex_spin_analyse(const SamplingGrid& grid, std::int32_t spin,
                                                   const TransformOptions& options,
                                                   const std::complex<double>* values, std::size_t value_count,
                                                   std::complex<double>* alm, std::size_t alm_count) noexcept;
[[nodiscard]] std::error_code gradient(const SamplingGrid& grid, const TransformOptions& options,
                                       const std::complex<double>* alm, std::size_t alm_count, double* d_theta,
                                       double* d_phi, std::size_t value_count) noexcept;

// Synthesis at any points (theta in [0, pi], phi finite; point_count each):
// - spin 0: alm (real layout) gives first[k] = f(theta_k, phi_k); second
//   may be null and is then untouched;
// - spin s > 0: E = alm, B = alm_b (real layout) give first = Q, second = U.
// options.lmax must be given (>= 0); workers as above. Points of equal
// theta (or mirrored, theta and pi - theta) share their Legendre sums, so
// rings of points cost little more per point than the grid's rows.
[[nodiscard]] std::error_code synthesise_at(std::int32_t spin, const TransformOptions& options,
                                            const std::complex<double>* alm, const std::complex<double>* alm_b,
                                            std::size_t alm_count, const double* theta, const double* phi,
                                            std::size_t point_count, double* first, double* second,
                                            std::size_t out_count) noexcept;
// df/dtheta and (1 / sin theta) df/dphi at any points.
[[nodiscard]] std::error_code gradient_at(const TransformOptions& options, const std::complex<double>* alm,
                                          std::size_t alm_count, const double* theta, const double* phi,
                                          std::size_t point_count, double* d_theta, double* d_phi,
                                          std::size_t out_count) noexcept;

}  // namespace sphgrid
