// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Unit-variance complex normal values from a seed, the same for a seed on
// every run, for the transform and rotation tests.
#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

inline std::vector<std::complex<double>> random_complex(std::size_t count, std::uint32_t seed) {
  std::mt19937_64 engine(seed);
  std::normal_distribution<double> normal(0.0, std::sqrt(0.5));
  std::vector<std::complex<double>> values(count);
  for (std::complex<double>& v : values) v = {normal(engine), normal(engine)};
  return values;
}
