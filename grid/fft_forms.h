// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Internal: the forms the double FFT's smooth stages are built in, one per
// instruction set (x86-64: the baseline, AVX2, AVX-512), all giving the
// same bits; the FFT runs the widest the processor has, and the tests run
// each in turn.
#pragma once

#include <complex>
#include <cstddef>

#include "grid/fft.h"

namespace sphgrid::detail {

struct FftForm {
  const char* name;
  // One stage of radix p (2, 3, 4, 5, 7 or 8) from x into y, as fft.cpp's
  // Stockham stages; by_j the first stage's twiddles as [k - 1][j].
  // conjugates: 1 to conjugate the inputs first, 2 the outputs last, 3 both.
  void (*smooth_stage)(std::size_t p, int conjugates, const std::complex<double>* x, std::complex<double>* y,
                       std::size_t m, std::size_t s, const std::complex<double>* twiddles,
                       const std::complex<double>* by_j) noexcept;
  // a[i] <- conj(a[i] kernel[i]) for i < n.
  void (*multiply_conjugate)(std::complex<double>* a, const std::complex<double>* kernel, std::size_t n) noexcept;
};

extern const FftForm generic_fft_form;
#if defined(SPHGRID_X86_FFT)
extern const FftForm avx2_fft_form;
extern const FftForm avx512_fft_form;
#endif

// The forms this processor runs, narrowest first; returns their count.
int runnable_fft_forms(const FftForm** forms, int room) noexcept;

// fft_forward and fft_backward in the given form.
void fft_forward_in_form(const FftForm& form, const FftPlan<double>& plan, std::complex<double>* data,
                         std::complex<double>* scratch) noexcept;
void fft_backward_in_form(const FftForm& form, const FftPlan<double>& plan, std::complex<double>* data,
                          std::complex<double>* scratch) noexcept;

}  // namespace sphgrid::detail
