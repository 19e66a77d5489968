// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Picks the widest kernel set the processor runs, once.
#include "kernel_set.h"

namespace sphgrid::detail {

extern const KernelSet generic_kernels;
#if defined(SPHGRID_X86_KERNELS)
extern const KernelSet avx2_kernels;
extern const KernelSet avx512_kernels;
#endif

int runnable_kernel_sets(const KernelSet** sets, int room) noexcept {
  int count = 0;
  // The baseline set goes in first and wider ones follow, so the last entry filled is the widest;
  // best_kernel_set depends on that order.
  if (count < room) sets[count++] = &generic_kernels;
#if defined(SPHGRID_X86_KERNELS)
  __builtin_cpu_init();
  // These kernels use FMA as well, so AVX2 alone is not enough.
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && count < room) sets[count++] = &avx2_kernels;
  if (__builtin_cpu_supports("avx512f") && count < room) sets[count++] = &avx512_kernels;
#endif
  return count;
}

const KernelSet& best_kernel_set() noexcept {
  static const KernelSet* const best = [] {
    const KernelSet* sets[3];
    const int count = runnable_kernel_sets(sets, 3);
    // With room for three, the generic set is in the list on any processor, so count is at least
    // 1.
    return sets[count - 1];
  }();
  return *best;
}

}  // namespace sphgrid::detail
