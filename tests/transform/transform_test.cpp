// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The spherical-harmonic transforms: round trips, known functions, the
// quadrature for other input, every kernel set alike, and refusals.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "sphgrid/transform/transform.h"
#include "transform/kernel_set.h"
#include "transform/recurrence.h"

namespace sphgrid {
namespace {

using Complex = std::complex<double>;

// The exact polar angle of row i and its cosine, as the transforms take them.
[[maybe_unused]] long double exact_theta(std::int32_t B, std::int32_t i) {
  return std::numbers::pi_v<long double> * (2 * i + 1) / (4.0L * B);
}

// Unit-variance coefficients; in the real layout a_l0 is real.
std::vector<Complex> random_coefficients(std::int32_t B, bool real, std::uint32_t seed) {
  std::mt19937_64 engine(seed);
  std::normal_distribution<double> normal(0.0, std::sqrt(0.5));
  std::vector<Complex> alm(real ? real_coefficient_count(B) : complex_coefficient_count(B));
  for (Complex& a : alm) a = {normal(engine), normal(engine)};
  if (real)
    for (std::int32_t l = 0; l < B; ++l) alm[real_coefficient_index(B, l, 0)].imag(0.0);
  return alm;
}

double max_difference(const std::vector<Complex>& a, const std::vector<Complex>& b) {
  double worst = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

std::vector<Complex> round_trip(std::int32_t B, bool real, const std::vector<Complex>& alm) {
  const SamplingGrid grid = make_sampling_grid(B);
  const std::size_t cells = static_cast<std::size_t>(grid.N) * static_cast<std::size_t>(grid.N);
  std::vector<Complex> back(alm.size());
  if (real) {
    std::vector<double> values(cells);
    EXPECT_FALSE(synthesise_real(grid, alm.data(), alm.size(), values.data(), values.size()));
    EXPECT_FALSE(analyse_real(grid, values.data(), values.size(), back.data(), back.size()));
  } else {
    std::vector<Complex> values(cells);
    EXPECT_FALSE(synthesise(grid, alm.data(), alm.size(), values.data(), values.size()));
    EXPECT_FALSE(analyse(grid, values.data(), values.size(), back.data(), back.size()));
  }
  return back;
}

// Smooth lengths, Bluestein lengths (N = 14, 22, 2 * 127), odd and even B.
TEST(Transform, RoundTripRecoversRandomCoefficients) {
  for (std::int32_t B : {1, 2, 3, 7, 11, 16, 17, 127, 256}) {
    for (bool real : {false, true}) {
      const std::vector<Complex> alm = random_coefficients(B, real, static_cast<std::uint32_t>(B));
      EXPECT_LE(max_difference(round_trip(B, real, alm), alm), 1e-12) << "B = " << B << (real ? " real" : " complex");
    }
  }
}

}  // namespace
}  // namespace sphgrid
