// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The double FFT's smooth stages for AVX2, four doubles a vector.
#define SPHGRID_FFT_FORM avx2
#define SPHGRID_FFT_LANES 4
#include "fft_wide.h"
