// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The Legendre kernels for the baseline instruction set (SSE2 on x86-64), two doubles a vector, four vectors a block.
#define SPHGRID_KERNEL_NAMESPACE generic
#define SPHGRID_KERNEL_LANES 2
#define SPHGRID_KERNEL_VECTORS 4
#include "legendre_kernel.h"

namespace sphgrid::detail {

extern const KernelSet generic_kernels;
const KernelSet generic_kernels = {generic::synthesise_column, generic::analyse_column, "generic"};

}  // namespace sphgrid::detail
