// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Internal: the vectors of doubles the kernels compute in, included inside
// a kernel's own namespace after it defines `constexpr int kLanes` (doubles a
// vector), so that each instruction set's copy has types of its own width.
// Deliberately without include guard: each kernel namespace takes a copy.

typedef double Vec __attribute__((vector_size(8 * kLanes)));
typedef long long Mask __attribute__((vector_size(8 * kLanes)));
typedef double LooseVec __attribute__((vector_size(8 * kLanes), aligned(8)));

inline Vec load(const double* p) { return *reinterpret_cast<const LooseVec*>(p); }
inline void store(double* p, Vec v) { *reinterpret_cast<LooseVec*>(p) = v; }
// a - 0 rather than 0 + a, which would turn -0.0 into +0.0.
inline Vec broadcast(double a) { return a - Vec{}; }
inline bool all_of(Mask m) {
  long long r = -1;
  for (int i = 0; i < kLanes; ++i) r &= m[i];
  return r != 0;
}
inline bool any_of(Mask m) {
  long long r = 0;
  for (int i = 0; i < kLanes; ++i) r |= m[i];
  return r != 0;
}
inline Vec select(Mask m, Vec yes, Vec no) { return (Vec)(((Mask)yes & m) | ((Mask)no & ~m)); }
