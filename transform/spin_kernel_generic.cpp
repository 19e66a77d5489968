// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The spin kernels for the baseline instruction set, two vectors of two doubles a block.
#define SPHGRID_SPIN_KERNEL_NAMESPACE spin_generic
#define SPHGRID_SPIN_KERNEL_LANES 2
#define SPHGRID_SPIN_KERNEL_VECTORS 2
#include "spin_kernel_body.h"

namespace sphgrid::detail {

extern const SpinKernelSet generic_spin_kernels;
const SpinKernelSet generic_spin_kernels = {spin_generic::synthesise, spin_generic::analyse, "generic"};

}  // namespace sphgrid::detail
