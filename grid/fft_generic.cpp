// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The double FFT's smooth stages for the baseline, two doubles a vector.
#include <complex>
#include <cstddef>
#include <cstring>

#include "fft_forms.h"

namespace sphgrid::detail {
namespace fft_generic {
constexpr int kLanes = 2;
#include "fft_wide.h"
}  // namespace fft_generic

const FftForm generic_fft_form = {"generic", fft_generic::smooth_stage, fft_generic::multiply_conjugate};

}  // namespace sphgrid::detail
