// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Internal: the project's one FFT, complex, of any length, in double or
// long double. A plan is made once per length (twiddles, permutations and
// kernels precomputed) and is only read by the transforms that follow, so
// one plan serves any number of threads, each with its own scratch; a
// transform allocates nothing.
//
// Lengths factor into Stockham stages (no reordering pass) of radix 8, 4,
// 2, 3, 5 and 7, which in double run in vectors of the widest instruction
// set the processor has (fft_forms.h; every form gives the same bits);
// every larger prime factor p is a stage of its own whose p-point DFTs run
// side by side as Rader's cyclic convolutions of length p - 1, through an
// FFT of p - 1 when that has no prime factor above 7, else of the first
// such length at least 2p - 3. Every twiddle and kernel value comes from a
// long double angle reduced in integers first.
#pragma once

#include <complex>
#include <cstddef>
#include <memory>
#include <system_error>

namespace sphgrid::detail {

// Lengths are below 2^32: at most 32 stages, and at most 7 distinct prime
// factors above 7 (11 * 13 * ... * 37 > 2^32).
inline constexpr int kMaxFftStages = 32;
inline constexpr int kMaxFftPrimes = 7;

// The stages of one length, in the order they run, with their twiddles:
// per stage of radix p on subsequences of length L, (p - 1) * (L / p).
template <class T>
struct FftStages {
  std::size_t n = 0;
  int stage_count = 0;
  std::size_t radices[kMaxFftStages] = {};
  std::unique_ptr<std::complex<T>[]> twiddles;
  // The first stage's twiddles again as [k - 1][j], for the double forms
  // that run that stage several j at once (double only).
  std::unique_ptr<std::complex<T>[]> first_by_j;
};

// A prime factor p above 7, with g a generator modulo p: gather[q] = g^q,
// scatter[r] = g^-r (mod p), for q, r < p - 1; spectrum is the FFT of the
// kernel exp(-2 pi i scatter[r] / p), wrapped to the convolution's length
// and divided by it, each entry n / p times in a row: a stage of p runs its
// n / p DFTs side by side.
template <class T>
struct FftPrime {
  std::size_t p = 0;
  std::unique_ptr<std::size_t[]> gather;
  std::unique_ptr<std::size_t[]> scatter;
  std::unique_ptr<std::complex<T>[]> spectrum;
  FftStages<T> convolution;  // of radices up to 8 only
};

template <class T>
struct FftPlan {
  std::size_t n = 0;
  FftStages<T> stages;
  int prime_count = 0;
  FftPrime<T> primes[kMaxFftPrimes];
  std::size_t scratch_size = 0;  // complex entries a transform works in
};

// Makes the plan for length n (0 and 1 included), replacing what plan held.
// not_enough_memory when its arrays cannot be had; value_too_large for
// n >= 2^32.
template <class T>
[[nodiscard]] std::error_code make_fft_plan(FftPlan<T>& plan, std::size_t n) noexcept;

// In place: data[k] <- sum over j < n of data[j] exp(-2 pi i jk / n).
// scratch holds plan.scratch_size entries, its contents not kept.
template <class T>
void fft_forward(const FftPlan<T>& plan, std::complex<T>* data, std::complex<T>* scratch) noexcept;

// In place: data[k] <- sum over j < n of data[j] exp(+2 pi i jk / n),
// unscaled.
template <class T>
void fft_backward(const FftPlan<T>& plan, std::complex<T>* data, std::complex<T>* scratch) noexcept;

extern template std::error_code make_fft_plan(FftPlan<double>&, std::size_t) noexcept;
extern template std::error_code make_fft_plan(FftPlan<long double>&, std::size_t) noexcept;
extern template void fft_forward(const FftPlan<double>&, std::complex<double>*, std::complex<double>*) noexcept;
extern template void fft_forward(const FftPlan<long double>&, std::complex<long double>*,
                                 std::complex<long double>*) noexcept;
extern template void fft_backward(const FftPlan<double>&, std::complex<double>*, std::complex<double>*) noexcept;
extern template void fft_backward(const FftPlan<long double>&, std::complex<long double>*,
                                  std::complex<long double>*) noexcept;

}  // namespace sphgrid::detail
