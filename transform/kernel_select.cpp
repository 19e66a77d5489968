// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The one place a kernel set is picked: the widest the processor runs,
// unless a caller pinned another (the tests pin each in turn).
#include <atomic>
#include <cstring>

#include "kernel_set.h"
#include "sphgrid/transform/transform.h"

namespace sphgrid::detail {

// Probes the processor for the kernel sets it can run and keeps an optional pinned choice in one
// atomic pointer. The public functions list the sets by name and set or clear that pin, which
// chosen_kernel_set reads afresh on each call.
extern const KernelSet generic_kernels;
#if defined(SPHGRID_X86_KERNELS)
extern const KernelSet avx2_kernels;
extern const KernelSet avx512_kernels;
#endif

// Order matters: widest_runnable_set takes the last entry, so a wider set must be appended after
// the narrower ones. A room below 3 can drop the widest, and the result counts only sets written.
int runnable_kernel_sets(const KernelSet** sets, int room) noexcept {
  int count = 0;
  if (count < room) sets[count++] = &generic_kernels;
#if defined(SPHGRID_X86_KERNELS)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && count < room) sets[count++] = &avx2_kernels;
  if (__builtin_cpu_supports("avx512f") && count < room) sets[count++] = &avx512_kernels;
#endif
  return count;
}

const KernelSet& best_kernel_set() noexcept { return widest_runnable_set<KernelSet, runnable_kernel_sets>(); }

namespace {
// Null means no pin. Relaxed order suffices, as the pointer publishes no other data.
std::atomic<const KernelSet*> pinned{nullptr};
}  // namespace

const KernelSet& chosen_kernel_set() noexcept {
  const KernelSet* set = pinned.load(std::memory_order_relaxed);
  return set ? *set : best_kernel_set();
}

}  // namespace sphgrid::detail

namespace sphgrid {

int transform_kernel_forms(const char** names, int room) noexcept {
  const detail::KernelSet* sets[3];
  const int count = detail::runnable_kernel_sets(sets, 3);
  // With three runnable sets and room 1, one name is written but 3 is returned.
  for (int k = 0; k < count && k < room; ++k) names[k] = sets[k]->name;
  return count;
}

bool use_transform_kernel_form(const char* name) noexcept {
  if (name == nullptr) {
    detail::pinned.store(nullptr, std::memory_order_relaxed);
    return true;
  }
  const detail::KernelSet* sets[3];
  const int count = detail::runnable_kernel_sets(sets, 3);
  for (int k = 0; k < count; ++k) {
    if (std::strcmp(sets[k]->name, name) == 0) {
      detail::pinned.store(sets[k], std::memory_order_relaxed);
      return true;
    }
  }
  return false;
}

const char* transform_kernel_form() noexcept { return detail::chosen_kernel_set().name; }

}  // namespace sphgrid
