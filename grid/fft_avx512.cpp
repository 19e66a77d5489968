// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The double FFT's smooth stages for AVX-512, eight doubles a vector.
#define SPHGRID_FFT_FORM avx512
#define SPHGRID_FFT_LANES 8
#include "fft_wide.h"
