// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Spherical-harmonic transforms on the sampling grid: coefficients a_lm to
// the N x N samples (synthesis) and back (analysis).
//
// Conventions.
// - Samples are row-major: values[i * N + j] is the value at the polar angle
//   theta(i) = (2i + 1) pi / (4B) and the azimuth phi(j) = 2 pi j / N, N = 2B.
//   The transforms use these exact angles (exact_nodes gives them; the rows
//   of SamplingGrid, whose printed polar angles round pi to 15 digits, only
//   stand for them).
// - Y_lm(theta, phi) = Pbar_lm(cos theta) exp(i m phi), orthonormal on the
//   sphere, with the Condon-Shortley phase:
//     Pbar_lm(x) = sqrt((2l + 1) / (4 pi) (l - m)! / (l + m)!) P_lm(x),
//     P_lm(x) = (-1)^m (1 - x^2)^(m/2) d^m/dx^m P_l(x)   for m >= 0,
//   and Y_l,-m = (-1)^m conj(Y_lm). These are scipy's sph_harm(m, l, phi, theta).
// - The coefficients cover 0 <= l <= lmax and |m| <= min(l, mmax), as
//   TransformOptions says (options.h gives both layouts and their lengths);
//   the forms without options take lmax = mmax = B - 1.
// - Complex layout: a_lm at index l*l + l + m, (lmax + 1)^2 coefficients.
//   The samples are sum over l, m of a_lm Y_lm.
// - Real layout (healpy's Alm.getidx(lmax, l, m)): a_lm for m >= 0 only. A
//   real function is a_l0 Y_l0 + 2 Re sum over m > 0 of a_lm Y_lm; the
//   imaginary parts of the a_l0 are ignored by synthesis and zero from
//   analysis.
// - Analysis is the quadrature a_lm = sum over i, j of w(i) (pi / B)
//   values[i, j] conj(Y_lm(theta(i), phi(j))) with the weights of
//   quadrature_weights: exact (to rounding) for every function of degree
//   below B, and for any other samples still this sum, without error. It
//   takes lmax <= B - 1. Synthesis takes any lmax up to kMaxTransformDegree;
//   orders |m| >= B then fold onto the N azimuths as exp(i m phi) does.
// - Batches: maps > 1 transforms that many maps in one call, sharing one
//   Legendre recurrence; the arrays hold the maps one after another (map k's
//   samples from k * N * N, its coefficients from k times the layout's length).
//
// Every function checks its sizes before writing anything and reports
// errors as values in sphgrid's category, each also equal to
// std::errc::invalid_argument: not_a_grid for a grid not made by
// make_sampling_grid, band_limit_too_large above kMaxTransformBandLimit,
// degree_out_of_range for an lmax or mmax the call cannot take, bad_size for
// an array of the wrong length, null_argument, arrays_overlap, not_finite for
// input that holds a NaN or an infinity; not_enough_memory when the work
// arrays cannot be had. Nothing throws.
//
// Workers: options.workers threads (1 when below 1, kMaxTransformWorkers
// when above it) share the work of each
// step; they start and end within the step, and the results are bitwise the
// same for every count.
//
// Besides the one-call forms there is a step-wise form, so that a caller can
// stop between steps (each a few tens of milliseconds of work at most):
// begin_*, then transform_step until transform_done. The buffers given to
// begin_* must stay valid and unchanged until the last step.
//
// What a call allocates (besides the caller's arrays, which it never copies):
// per worker O(N + lmax) doubles of recurrence and FFT room, and for a
// synthesis a run of orders' sums (64 B doubles per real map, up to four);
// analysis also the rows' Fourier sums for every order,
// 4 (mmax + 1) B doubles per real map (twice that per complex map): about
// the input's size once more when mmax = B - 1.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <system_error>

#include "sphgrid/grid/error.h"
#include "sphgrid/grid/grid.h"
#include "sphgrid/grid/progress.h"
#include "sphgrid/transform/options.h"

namespace sphgrid {

// The largest band limit the transforms accept (accuracy is tested up to it).
inline constexpr std::int32_t kMaxTransformBandLimit = 8192;
// The largest degree a synthesis takes (an analysis takes lmax <= B - 1).
inline constexpr std::int32_t kMaxTransformDegree = 32767;

// True for 1 <= B <= kMaxTransformBandLimit.
bool is_valid_transform_band_limit(std::int64_t B) noexcept;

// B*B and B*(B+1)/2: the lengths of the complex and real layouts.
std::size_t complex_coefficient_count(std::int32_t B) noexcept;
std::size_t real_coefficient_count(std::int32_t B) noexcept;

// l*l + l + m, for |m| <= l.
inline std::size_t complex_coefficient_index(std::int32_t l, std::int32_t m) noexcept {
  return static_cast<std::size_t>(static_cast<std::int64_t>(l) * l + l + m);
}

// The exact nodes the transforms sample at: theta[i] = (2i + 1) pi / (4B)
// for the N = 2B rows and phi[j] = 2 pi j / N for the N columns, each the
// double nearest the exact angle. bad_size when a count is below N,
// null_argument, or band_limit_too_large / not_a_grid for a B out of range.
[[nodiscard]] std::error_code exact_nodes(std::int32_t B, double* theta, std::size_t theta_count, double* phi,
                                          std::size_t phi_count) noexcept;

// The instruction-set forms of the transform kernels ("generic", "avx2",
// "avx512"): those this build has and this processor runs, widest last;
// returns how many, writing at most room names.
int transform_kernel_forms(const char** names, int room) noexcept;
// Transforms begun from now on use the named form (nullptr: the widest
// again); false, and nothing changed, when the form cannot run here.
[[nodiscard]] bool use_transform_kernel_form(const char* name) noexcept;
// The form transforms begun now use.
const char* transform_kernel_form() noexcept;

// m * (2L + 1 - m) / 2 + l with L = B - 1, for 0 <= m <= l < B.
inline std::size_t real_coefficient_index(std::int32_t B, std::int32_t l, std::int32_t m) noexcept {
  return static_cast<std::size_t>(static_cast<std::int64_t>(m) * (2 * static_cast<std::int64_t>(B) - 1 - m) / 2 + l);
}

// values[l - m] = Pbar_lm(x) for m <= l <= l_max, with the recurrence the
// transforms use (scaled, so that nothing underflows on the way; values
// below the double range come out as they round, to zero at the least).
// invalid_argument unless 0 <= m <= l_max <= kMaxTransformDegree,
// -1 <= x <= 1 and count >= l_max - m + 1; not_enough_memory when its
// coefficient arrays cannot be had.
[[nodiscard]] std::error_code normalised_legendre(std::int32_t l_max, std::int32_t m, double x, double* values,
                                                  std::size_t count) noexcept;

namespace detail {
struct TransformWork;
struct TransformWorkDeleter {
  void operator()(TransformWork* work) const noexcept;
};
}  // namespace detail

// A transform under way: move-only, and it frees its work arrays when it
// goes (at any step). Empty until begin_* succeeds.
struct Transform {
  std::unique_ptr<detail::TransformWork, detail::TransformWorkDeleter> work;
};

// Synthesis: alm (complex layout, B*B) to complex samples (N*N), or alm
// (real layout, B*(B+1)/2) to real samples (N*N). grid is make_sampling_grid(B).
[[nodiscard]] std::error_code begin_synthesis(Transform& transform, const SamplingGrid& grid,
                                              const std::complex<double>* alm, std::size_t alm_count,
                                              std::complex<double>* values, std::size_t value_count) noexcept;
[[nodiscard]] std::error_code begin_real_synthesis(Transform& transform, const SamplingGrid& grid,
                                                   const std::complex<double>* alm, std::size_t alm_count,
                                                   double* values, std::size_t value_count) noexcept;

// Analysis: complex samples to alm (complex layout), or real samples to alm
// (real layout).
[[nodiscard]] std::error_code begin_analysis(Transform& transform, const SamplingGrid& grid,
                                             const std::complex<double>* values, std::size_t value_count,
                                             std::complex<double>* alm, std::size_t alm_count) noexcept;
[[nodiscard]] std::error_code begin_real_analysis(Transform& transform, const SamplingGrid& grid,
                                                  const double* values, std::size_t value_count,
                                                  std::complex<double>* alm, std::size_t alm_count) noexcept;

// The same with options (lmax, mmax, workers) and a batch of maps; the
// counts are those of the whole arrays.
[[nodiscard]] std::error_code begin_synthesis(Transform& transform, const SamplingGrid& grid,
                                              const TransformOptions& options, std::size_t maps,
                                              const std::complex<double>* alm, std::size_t alm_count,
                                              std::complex<double>* values, std::size_t value_count) noexcept;
[[nodiscard]] std::error_code begin_real_synthesis(Transform& transform, const SamplingGrid& grid,
                                                   const TransformOptions& options, std::size_t maps,
                                                   const std::complex<double>* alm, std::size_t alm_count,
                                                   double* values, std::size_t value_count) noexcept;
[[nodiscard]] std::error_code begin_analysis(Transform& transform, const SamplingGrid& grid,
                                             const TransformOptions& options, std::size_t maps,
                                             const std::complex<double>* values, std::size_t value_count,
                                             std::complex<double>* alm, std::size_t alm_count) noexcept;
[[nodiscard]] std::error_code begin_real_analysis(Transform& transform, const SamplingGrid& grid,
                                                  const TransformOptions& options, std::size_t maps,
                                                  const double* values, std::size_t value_count,
                                                  std::complex<double>* alm, std::size_t alm_count) noexcept;

// Samples read in place with element strides: sample (i, j) of map k is
// values[origin + k * map_stride + i * row_stride + j * column_stride],
// counted in elements of the samples' type (a complex value is one). Any
// stride may be negative or zero (a broadcast array), and samples may share
// elements; every element addressed must lie below value_count, and none
// between the lowest and the highest of them may lie in alm (bad_size,
// arrays_overlap). row_major_samples(B) is the layout of the forms without
// one.
struct SampleLayout {
  std::size_t origin = 0;
  std::ptrdiff_t map_stride = 0;
  std::ptrdiff_t row_stride = 0;
  std::ptrdiff_t column_stride = 1;
};

// {0, N * N, N, 1}.
inline SampleLayout row_major_samples(std::int32_t B) noexcept {
  const auto N = static_cast<std::ptrdiff_t>(2) * B;
  return {0, N * N, N, 1};
}

// Analysis of samples in that layout, as double or float (each float
// taken as the double it equals: the same coefficients, bit for bit, as
// the double samples converted first).
[[nodiscard]] std::error_code begin_analysis(Transform& transform, const SamplingGrid& grid,
                                             const TransformOptions& options, std::size_t maps,
                                             const std::complex<double>* values, std::size_t value_count,
                                             const SampleLayout& layout, std::complex<double>* alm,
                                             std::size_t alm_count) noexcept;
[[nodiscard]] std::error_code begin_analysis(Transform& transform, const SamplingGrid& grid,
                                             const TransformOptions& options, std::size_t maps,
                                             const std::complex<float>* values, std::size_t value_count,
                                             const SampleLayout& layout, std::complex<double>* alm,
                                             std::size_t alm_count) noexcept;
[[nodiscard]] std::error_code begin_real_analysis(Transform& transform, const SamplingGrid& grid,
                                                  const TransformOptions& options, std::size_t maps,
                                                  const double* values, std::size_t value_count,
                                                  const SampleLayout& layout, std::complex<double>* alm,
                                                  std::size_t alm_count) noexcept;
[[nodiscard]] std::error_code begin_real_analysis(Transform& transform, const SamplingGrid& grid,
                                                  const TransformOptions& options, std::size_t maps,
                                                  const float* values, std::size_t value_count,
                                                  const SampleLayout& layout, std::complex<double>* alm,
                                                  std::size_t alm_count) noexcept;

// One block of the work; the output is complete once transform_done is
// true. errc::not_started for a transform that was never begun or has
// failed.
[[nodiscard]] std::error_code transform_step(Transform& transform) noexcept;
[[nodiscard]] bool transform_done(const Transform& transform) noexcept;

// How far: done of total units of work (both reach the same end value).
[[nodiscard]] Progress transform_progress(const Transform& transform) noexcept;
// The old name of the progress value.
using TransformProgress [[deprecated("use sphgrid::Progress")]] = Progress;

// The one-call forms: begin, then every step.
[[nodiscard]] std::error_code synthesise(const SamplingGrid& grid, const std::complex<double>* alm,
                                         std::size_t alm_count, std::complex<double>* values,
                                         std::size_t value_count) noexcept;
[[nodiscard]] std::error_code synthesise_real(const SamplingGrid& grid, const std::complex<double>* alm,
                                              std::size_t alm_count, double* values, std::size_t value_count) noexcept;
[[nodiscard]] std::error_code analyse(const SamplingGrid& grid, const std::complex<double>* values,
                                      std::size_t value_count, std::complex<double>* alm,
                                      std::size_t alm_count) noexcept;
[[nodiscard]] std::error_code analyse_real(const SamplingGrid& grid, const double* values, std::size_t value_count,
                                           std::complex<double>* alm, std::size_t alm_count) noexcept;

[[nodiscard]] std::error_code synthesise(const SamplingGrid& grid, const TransformOptions& options, std::size_t maps,
                                         const std::complex<double>* alm, std::size_t alm_count,
                                         std::complex<double>* values, std::size_t value_count) noexcept;
[[nodiscard]] std::error_code synthesise_real(const SamplingGrid& grid, const TransformOptions& options,
                                              std::size_t maps, const std::complex<double>* alm,
                                              std::size_t alm_count, double* values, std::size_t value_count) noexcept;
[[nodiscard]] std::error_code analyse(const SamplingGrid& grid, const TransformOptions& options, std::size_t maps,
                                      const std::complex<double>* values, std::size_t value_count,
                                      std::complex<double>* alm, std::size_t alm_count) noexcept;
[[nodiscard]] std::error_code analyse_real(const SamplingGrid& grid, const TransformOptions& options,
                                           std::size_t maps, const double* values, std::size_t value_count,
                                           std::complex<double>* alm, std::size_t alm_count) noexcept;

}  // namespace sphgrid
