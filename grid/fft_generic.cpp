// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The double FFT's smooth stages for the baseline, two doubles a vector.
#define SPHGRID_FFT_FORM generic
#define SPHGRID_FFT_LANES 2
#include "fft_wide.h"
