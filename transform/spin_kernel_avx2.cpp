// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The spin kernels for AVX2 with FMA, two vectors of four doubles a block.
#define SPHGRID_SPIN_KERNEL_NAMESPACE spin_avx2
#define SPHGRID_SPIN_KERNEL_LANES 4
#define SPHGRID_SPIN_KERNEL_VECTORS 2
#include "spin_kernel_body.h"

namespace sphgrid::detail {

extern const SpinKernelSet avx2_spin_kernels;
const SpinKernelSet avx2_spin_kernels = {spin_avx2::synthesise, spin_avx2::analyse, "avx2"};

}  // namespace sphgrid::detail
