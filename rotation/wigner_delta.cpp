// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Delta^l from its last row: Delta_lm = (-1)^(l-m) 2^-l sqrt(C(2l, l+m)),
// then, for each column m, the three-term recurrence down in k
//   sqrt((l+k)(l-k+1)) Delta_k-1,m = 2m Delta_km - sqrt((l-k)(l+k+1)) Delta_k+1,m,
// which runs from where the column is exponentially small (k near l, the
// region k^2 + m^2 > l^2) towards where it oscillates: the growing
// direction, so rounding errors do not grow faster than the solution.
// Only k >= m is computed (row m of the stored quarter, by the symmetry
// Delta_mk = (-1)^(k-m) Delta_km), and the rest is mirrored.
//
// The last row falls to 2^-l at m = l, far below the double range for
// large l; it is formed in long double (whose exponent reaches 2^-16382)
// and each column starts scaled: value = v * 2^e with e a multiple of 256,
// and v and its predecessor are scaled down by 2^256 whenever v passes
// 2^256, until e reaches 0. Values still below the double range come out
// as they round, or as zero below 2^-818: far below 2^-1022 of the matrix's
// largest entry either way.
#include "wigner_delta.h"

#include <algorithm>
#include <cmath>

namespace sphgrid::detail {
namespace {

constexpr int kScaleStep = 256;

// The recurrence's coefficients for degree l: down[k] = 2 / sqrt((l+k)(l-k+1))
// and back[k] = sqrt((l-k)(l+k+1)) / sqrt((l+k)(l-k+1)), for 1 <= k <= l.
void recurrence_coefficients(std::int32_t l, double* down, double* back) noexcept {
  for (std::int32_t k = 1; k <= l; ++k) {
    const double below = std::sqrt(static_cast<double>(l + k) * static_cast<double>(l - k + 1));
    down[k] = 2.0 / below;
    back[k] = std::sqrt(static_cast<double>(l - k) * static_cast<double>(l + k + 1)) / below;
  }
}

// One column's recurrence: value = v * 2^e (see above) and its predecessor.
struct Column {
  double v, previous, scale, sign, m;
  int e;
  double* row;
};

Column start_column(std::int32_t l, std::int32_t m, long double last_row_value, double* q) noexcept {
  const auto stride = static_cast<std::size_t>(l) + 1;
  int exponent = 0;
  const long double mantissa = std::frexp(last_row_value, &exponent);
  Column c;
  // e a multiple of kScaleStep and at most 0, v below 2^kScaleStep.
  c.e = exponent >= 0 ? 0 : -((-exponent + kScaleStep - 1) / kScaleStep) * kScaleStep;
  c.v = static_cast<double>(std::ldexp(mantissa, exponent - c.e));
  c.previous = 0.0;
  // 2^e, or 0 where even v * 2^e lies below 2^(kScaleStep - 1074).
  c.scale = c.e >= -1074 ? std::ldexp(1.0, c.e) : 0.0;
  c.sign = ((l - m) & 1) ? -1.0 : 1.0;  // (-1)^(k-m) at k = l
  c.m = static_cast<double>(m);
  c.row = q + static_cast<std::size_t>(m) * stride;
  return c;
}

// Stores the value at k into row m (q[m][k] = (-1)^(k-m) Delta_km), then steps to k - 1.
inline void store_and_step(Column& c, std::int32_t k, const double* down, const double* back) noexcept {
  constexpr double limit = 0x1p256;
  constexpr double factor = 0x1p-256;
  c.row[k] = c.sign * (c.e == 0 ? c.v : c.v * c.scale);
  const double next = down[k] * c.m * c.v - back[k] * c.previous;
  c.previous = c.v;
  c.v = next;
  if (c.e < 0 && std::fabs(c.v) >= limit) {
    c.v *= factor;
    c.previous *= factor;
    c.e += kScaleStep;
    c.scale = c.e >= -1074 ? std::ldexp(1.0, c.e) : 0.0;
  }
  c.sign = -c.sign;
}

inline void store_last(const Column& c, std::int32_t k) noexcept { c.row[k] = c.sign * (c.e == 0 ? c.v : c.v * c.scale); }

}  // namespace

void fill_delta(std::int32_t l, double* q, double* work) noexcept {
  const auto stride = static_cast<std::size_t>(l) + 1;
  double* down = work;
  double* back = work + stride;
  recurrence_coefficients(l, down, back);
  // Delta_l0^2 = 2^-2l C(2l, l) = product over j <= l of (2j - 1) / (2j); then
  // Delta_l,m+1^2 = Delta_lm^2 (l - m) / (l + m + 1).
  long double square = 1.0L;
  for (std::int32_t j = 1; j <= l; ++j) square *= static_cast<long double>(2 * j - 1) / static_cast<long double>(2 * j);
  // Columns two at a time, m and m + 1 side by side: two independent
  // recurrences keep the processor busy where one would wait on itself.
  for (std::int32_t m = 0; m <= l; m += 2) {
    const long double magnitude = std::sqrt(square);
    Column a = start_column(l, m, ((l - m) & 1) ? -magnitude : magnitude, q);
    square *= static_cast<long double>(l - m) / static_cast<long double>(l + m + 1);
    if (m == l) {
      store_last(a, m);
      break;
    }
    const long double next_magnitude = std::sqrt(square);
    Column b = start_column(l, m + 1, ((l - m - 1) & 1) ? -next_magnitude : next_magnitude, q);
    square *= static_cast<long double>(l - m - 1) / static_cast<long double>(l + m + 2);
    for (std::int32_t k = l; k > m + 1; --k) {
      store_and_step(a, k, down, back);
      store_and_step(b, k, down, back);
    }
    store_last(b, m + 1);
    store_and_step(a, m + 1, down, back);
    store_last(a, m);
  }
  // Delta_km for k > m: (-1)^(k-m) times row m's entry k, in tiles that
  // stay in the cache.
  constexpr std::size_t tile = 32;
  const std::size_t L = stride;
  for (std::size_t m0 = 0; m0 < L; m0 += tile)
    for (std::size_t k0 = m0; k0 < L; k0 += tile)
      for (std::size_t m = m0; m < std::min(L, m0 + tile); ++m) {
        const double* row = q + m * stride;
        for (std::size_t k = std::max(k0, m + 1); k < std::min(L, k0 + tile); ++k) {
          const double value = row[k];
          q[k * stride + m] = ((k - m) & 1) ? -value : value;
        }
      }
}

}  // namespace sphgrid::detail
