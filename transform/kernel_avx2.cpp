// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The Legendre kernels for AVX2 with FMA, four doubles a vector, four vectors a block.
#define SPHGRID_KERNEL_NAMESPACE avx2
#define SPHGRID_KERNEL_LANES 4
#define SPHGRID_KERNEL_VECTORS 4
#include "legendre_kernel.h"

namespace sphgrid::detail {

extern const KernelSet avx2_kernels;
const KernelSet avx2_kernels = {avx2::synthesise_column, avx2::analyse_column, "avx2"};

}  // namespace sphgrid::detail
