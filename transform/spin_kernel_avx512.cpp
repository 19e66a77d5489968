// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The spin kernels for AVX-512, two vectors of eight doubles a block.
#define SPHGRID_SPIN_KERNEL_NAMESPACE spin_avx512
#define SPHGRID_SPIN_KERNEL_LANES 8
#define SPHGRID_SPIN_KERNEL_VECTORS 2
#include "spin_kernel_body.h"

namespace sphgrid::detail {

extern const SpinKernelSet avx512_spin_kernels;
const SpinKernelSet avx512_spin_kernels = {spin_avx512::synthesise, spin_avx512::analyse, "avx512"};

}  // namespace sphgrid::detail
