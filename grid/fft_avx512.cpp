// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The double FFT's smooth stages for AVX-512, eight doubles a vector.
#include <complex>
#include <cstddef>
#include <cstring>

#include "fft_forms.h"

namespace sphgrid::detail {
namespace fft_avx512 {
constexpr int kLanes = 8;
#include "fft_wide.h"
}  // namespace fft_avx512

const FftForm avx512_fft_form = {"avx512", fft_avx512::smooth_stage, fft_avx512::multiply_conjugate};

}  // namespace sphgrid::detail
