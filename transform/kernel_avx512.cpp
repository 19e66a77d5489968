// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The Legendre kernels for AVX-512, eight doubles a vector, two vectors a block.
#define SPHGRID_KERNEL_NAMESPACE avx512
#define SPHGRID_KERNEL_LANES 8
#define SPHGRID_KERNEL_VECTORS 4
#include "legendre_kernel.h"

namespace sphgrid::detail {

extern const KernelSet avx512_kernels;
const KernelSet avx512_kernels = {avx512::synthesise_column, avx512::analyse_column, "avx512"};

}  // namespace sphgrid::detail
