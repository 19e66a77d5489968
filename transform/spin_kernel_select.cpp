// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Picks the widest spin kernel set the processor runs, once: the scalar
// kernels' selection says which instruction sets those are.
#include <cstring>

#include "kernel_set.h"
#include "spin_kernel.h"

namespace sphgrid::detail {

extern const SpinKernelSet generic_spin_kernels;
#if defined(SPHGRID_X86_KERNELS)
extern const SpinKernelSet avx2_spin_kernels;
extern const SpinKernelSet avx512_spin_kernels;
#endif

int runnable_spin_kernel_sets(const SpinKernelSet** sets, int room) noexcept {
  static const SpinKernelSet* const built[] = {
      &generic_spin_kernels,
#if defined(SPHGRID_X86_KERNELS)
      &avx2_spin_kernels,
      &avx512_spin_kernels,
#endif
  };
  const KernelSet* scalar[3];
  const int runnable = runnable_kernel_sets(scalar, 3);
  int count = 0;
  for (int i = 0; i < runnable; ++i)
    for (const SpinKernelSet* set : built)
      if (std::strcmp(set->name, scalar[i]->name) == 0 && count < room) sets[count++] = set;
  return count;
}

const SpinKernelSet& best_spin_kernel_set() noexcept {
  return widest_runnable_set<SpinKernelSet, runnable_spin_kernel_sets>();
}

}  // namespace sphgrid::detail
