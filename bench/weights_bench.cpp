// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The quadrature weights: the library's call at B = 256 (its direct sum
// from a table of sines), 512, 513 and 2048 (its O(B log B) transform),
// the plain direct O(B^2) sum at B = 2048, and the largest B.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "sphgrid/grid/grid.h"

namespace {

void direct_weights(const sphgrid::SamplingGrid& grid, double* weights) {
  for (std::int32_t i = 0; i < grid.N; ++i) {
    const double theta = sphgrid::polar_angle(grid, i);
    double sum = 0.0;
    for (std::int32_t k = 0; k < grid.B; ++k) sum += std::sin((2 * k + 1) * theta) / (2 * k + 1);
    weights[i] = 2.0 / grid.B * std::sin(theta) * sum;
  }
}

void BM_Weights(benchmark::State& state) {
  const sphgrid::SamplingGrid grid = sphgrid::make_sampling_grid(static_cast<std::int32_t>(state.range(0)));
  std::vector<double> weights(static_cast<std::size_t>(grid.N));
  for (auto _ : state) {
    if (const std::error_code error = sphgrid::quadrature_weights(grid, weights.data(), weights.size())) {
      state.SkipWithError(error.message().c_str());
      break;
    }
    benchmark::DoNotOptimize(weights.data());
  }
}
BENCHMARK(BM_Weights)->Arg(256)->Arg(512)->Arg(513)->Arg(2048)->Arg(sphgrid::kMaxGridParameter)->Unit(benchmark::kMillisecond);

void BM_DirectSumWeights(benchmark::State& state) {
  const sphgrid::SamplingGrid grid = sphgrid::make_sampling_grid(static_cast<std::int32_t>(state.range(0)));
  std::vector<double> weights(static_cast<std::size_t>(grid.N));
  for (auto _ : state) {
    direct_weights(grid, weights.data());
    benchmark::DoNotOptimize(weights.data());
  }
}
BENCHMARK(BM_DirectSumWeights)->Arg(2048)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
