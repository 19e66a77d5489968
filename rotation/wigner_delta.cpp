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
// as they round (to zero at the least): they are below 2^-1022 of the
// matrix's largest entry.
#include "wigner_delta.h"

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

// Column m from k = l down to k = m, into row m of q (q[m][k] = (-1)^(k-m) Delta_km).
void fill_column(std::int32_t l, std::int32_t m, long double last_row_value, const double* down, const double* back,
                 double* q) noexcept {
  const auto stride = static_cast<std::size_t>(l) + 1;
  double* row = q + static_cast<std::size_t>(m) * stride;
  int exponent = 0;
  const long double mantissa = std::frexp(last_row_value, &exponent);
  // value = v * 2^e, e a multiple of kScaleStep and at most 0, v below 2^kScaleStep.
  int e = exponent >= 0 ? 0 : -((-exponent + kScaleStep - 1) / kScaleStep) * kScaleStep;
  double v = static_cast<double>(std::ldexp(mantissa, exponent - e));
  double previous = 0.0;
  const double sign_l = ((l - m) & 1) ? -1.0 : 1.0;  // (-1)^(k-m) at k = l
  const double limit = std::ldexp(1.0, kScaleStep);
  const double factor = std::ldexp(1.0, -kScaleStep);
  double sign = sign_l;
  for (std::int32_t k = l;; --k) {
    row[k] = sign * (e == 0 ? v : std::ldexp(v, e));
    if (k == m) break;
    const double next = down[k] * static_cast<double>(m) * v - back[k] * previous;
    previous = v;
    v = next;
    if (e < 0 && std::fabs(v) >= limit) {
      v *= factor;
      previous *= factor;
      e += kScaleStep;
    }
    sign = -sign;
  }
}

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
  for (std::int32_t m = 0; m <= l; ++m) {
    const long double magnitude = std::sqrt(square);
    fill_column(l, m, ((l - m) & 1) ? -magnitude : magnitude, down, back, q);
    square *= static_cast<long double>(l - m) / static_cast<long double>(l + m + 1);
  }
  // Delta_km for k > m: (-1)^(k-m) times row m's entry k.
  for (std::int32_t m = 0; m <= l; ++m) {
    const double* row = q + static_cast<std::size_t>(m) * stride;
    for (std::int32_t k = m + 1; k <= l; ++k) {
      const double value = row[k];
      q[static_cast<std::size_t>(k) * stride + static_cast<std::size_t>(m)] = ((k - m) & 1) ? -value : value;
    }
  }
}

}  // namespace sphgrid::detail
