// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The double FFT's smooth stages for AVX2, four doubles a vector.
#include <complex>
#include <cstddef>
#include <cstring>

#include "fft_forms.h"

namespace sphgrid::detail {
namespace fft_avx2 {
constexpr int kLanes = 4;
#include "fft_wide.h"
}  // namespace fft_avx2

const FftForm avx2_fft_form = {"avx2", fft_avx2::smooth_stage, fft_avx2::multiply_conjugate};

}  // namespace sphgrid::detail
