// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Internal: arrays that report a failed allocation as null, the checks
// every entry point makes first, and the error values it returns.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <system_error>

#include "sphgrid/grid/error.h"

namespace sphgrid::detail {

template <class T>
std::unique_ptr<T[]> allocate(std::size_t count) noexcept {
  return std::unique_ptr<T[]>(new (std::nothrow) T[count]);
}

inline std::error_code no_memory() noexcept { return std::make_error_code(std::errc::not_enough_memory); }
inline std::error_code bad_argument() noexcept { return std::make_error_code(std::errc::invalid_argument); }

// False for any NaN or infinity among count doubles.
inline bool all_finite(const double* values, std::size_t count) noexcept {
  double sum = 0.0;
  for (std::size_t k = 0; k < count; ++k) sum += values[k] * 0.0;  // NaN for any NaN or infinity
  return sum == 0.0;
}

inline bool all_finite(const std::complex<double>* values, std::size_t count) noexcept {
  return all_finite(reinterpret_cast<const double*>(values), 2 * count);
}

inline bool overlap(const void* a, std::size_t a_bytes, const void* b, std::size_t b_bytes) noexcept {
  const auto pa = reinterpret_cast<std::uintptr_t>(a);
  const auto pb = reinterpret_cast<std::uintptr_t>(b);
  return pa < pb + b_bytes && pb < pa + a_bytes;
}

}  // namespace sphgrid::detail
