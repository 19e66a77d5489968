// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// What the Legendre kernels leave out near the poles. The analysis of
// cos(m phi) on one row near the pole, zero elsewhere, is c Pbar_lm(x_row)
// for every l at once (c the row's weight times pi): each coefficient is
// either that value or, where the kernel neglected it, exactly zero. Against
// a long double recurrence: every value the kernel used within the usual
// error, every value it left out below the stated bound.
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "sphgrid/transform/transform.h"
#include "transform/recurrence.h"

namespace sphgrid {
namespace {

// Pbar_lm(cos theta) for l = m .. l_max, from the sectoral product and the
// plain three-term recurrence, all in long double (whose range holds these
// values whole).
std::vector<long double> reference_column(std::int32_t m, std::int32_t l_max, long double theta) {
  const long double x = std::cos(theta), s = std::sin(theta);
  long double value = std::sqrt(static_cast<long double>(2 * m + 1) / (4 * std::numbers::pi_v<long double>));
  for (std::int32_t k = 1; k <= m; ++k) value *= -std::sqrt(static_cast<long double>(2 * k - 1) / (2 * k)) * s;
  std::vector<long double> column{value};
  const auto alpha = [m](long double l) { return std::sqrt((4 * l * l - 1) / (l * l - static_cast<long double>(m) * m)); };
  long double previous = 0.0L;
  for (std::int32_t l = m + 1; l <= l_max; ++l) {
    const long double beta = l == m + 1 ? 0.0L : alpha(l) / alpha(l - 1);
    const long double next = alpha(l) * x * value - beta * previous;
    previous = value;
    value = next;
    column.push_back(value);
  }
  return column;
}

struct Case {
  std::int32_t B, row, m;
};

// The rows' values run from far below the point where the kernel takes them
// up (2^-W) to well above the bound on what it leaves out (2^-80).
constexpr Case kCases[] = {{256, 2, 28}, {256, 0, 24}, {256, 1, 40}, {128, 0, 30}, {64, 0, 20}, {64, 1, 30}};

void expect_neglected_below_bound(const Case& c, long double& smallest_used, long double& largest_left) {
  const SamplingGrid grid = make_sampling_grid(c.B);
  const std::int32_t N = grid.N;
  std::vector<double> values(static_cast<std::size_t>(N) * static_cast<std::size_t>(N), 0.0);
  for (std::int32_t j = 0; j < N; ++j)
    values[static_cast<std::size_t>(c.row) * static_cast<std::size_t>(N) + static_cast<std::size_t>(j)] =
        static_cast<double>(std::cos(2 * std::numbers::pi_v<long double> * c.m * j / N));
  std::vector<std::complex<double>> alm(real_coefficient_count(c.B));
  ASSERT_FALSE(analyse_real(grid, values.data(), values.size(), alm.data(), alm.size()));

  const long double theta = std::numbers::pi_v<long double> * (2 * c.row + 1) / (4.0L * c.B);
  const std::vector<long double> reference = reference_column(c.m, c.B - 1, theta);
  // c from the largest value, which the kernel certainly used.
  std::size_t top = 0;
  for (std::size_t k = 0; k < reference.size(); ++k)
    if (std::fabs(reference[k]) > std::fabs(reference[top])) top = k;
  const double found_top = alm[real_coefficient_index(c.B, c.m + static_cast<std::int32_t>(top), c.m)].real();
  const long double scale = found_top / reference[top];
  long double envelope = 0.0L;
  for (std::size_t k = 0; k < reference.size(); ++k) {
    const std::int32_t l = c.m + static_cast<std::int32_t>(k);
    const std::complex<double> found = alm[real_coefficient_index(c.B, l, c.m)];
    const long double magnitude = std::fabs(reference[k]);
    envelope = std::max(envelope, magnitude);
    if (found == std::complex<double>{}) {
      largest_left = std::max(largest_left, magnitude);
      ASSERT_LT(magnitude, std::ldexp(1.0L, detail::kNeglectedExponent))
          << "left out: B " << c.B << " row " << c.row << " l " << l << " m " << c.m << " Pbar " << magnitude;
    } else {
      smallest_used = std::min(smallest_used, magnitude);
      const long double error = std::abs(std::complex<long double>(found.real() - scale * reference[k], found.imag()));
      ASSERT_LE(error, 1e-13L * std::fabs(scale) * envelope)
          << "B " << c.B << " row " << c.row << " l " << l << " m " << c.m;
    }
  }
}

TEST(Neglect, ValuesLeftOutNearThePoleStayBelowTheBound) {
  const char* forms[8] = {};
  const int count = transform_kernel_forms(forms, 8);
  for (int f = 0; f < count; ++f) {
    ASSERT_TRUE(use_transform_kernel_form(forms[f]));
    long double smallest_used = INFINITY, largest_left = 0.0L;
    for (const Case& c : kCases) {
      SCOPED_TRACE(forms[f]);
      expect_neglected_below_bound(c, smallest_used, largest_left);
      if (testing::Test::HasFatalFailure()) break;
    }
    // Both sides of the threshold were reached: values far below 2^-80 left
    // out, values not far above 2^-W used.
    EXPECT_GT(largest_left, 0.0L) << forms[f];
    EXPECT_LT(smallest_used, std::ldexp(1.0L, detail::kNeglectedExponent - 40)) << forms[f];
  }
  ASSERT_TRUE(use_transform_kernel_form(nullptr));
}

}  // namespace
}  // namespace sphgrid
