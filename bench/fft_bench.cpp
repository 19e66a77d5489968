// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The FFT alone in double, forward and backward, at the transforms' row
// lengths: smooth ones and their neighbours with a large prime factor
// (2018 = 2 * 1009, 2050 = 2 * 5^2 * 41, 2058 = 2 * 3 * 7^3), time per
// entry to compare.
#include <benchmark/benchmark.h>

#include <complex>
#include <vector>

#include "grid/fft.h"

namespace {

template <bool backward>
void BM_Fft(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  sphgrid::detail::FftPlan<double> plan;
  if (const std::error_code error = sphgrid::detail::make_fft_plan(plan, n)) {
    state.SkipWithError(error.message().c_str());
    return;
  }
  std::vector<std::complex<double>> data(n, {1.0, 0.5}), scratch(plan.scratch_size + 1);
  for (auto _ : state) {
    if constexpr (backward) {
      sphgrid::detail::fft_backward(plan, data.data(), scratch.data());
    } else {
      sphgrid::detail::fft_forward(plan, data.data(), scratch.data());
    }
    benchmark::DoNotOptimize(data.data());
  }
  state.counters["ns_per_entry"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void lengths(benchmark::internal::Benchmark* b) {
  for (const int n : {512, 1008, 2000, 2016, 2018, 2048, 2050, 2058, 4096, 8192, 16384}) b->Arg(n);
}

void BM_Forward(benchmark::State& state) { BM_Fft<false>(state); }
void BM_Backward(benchmark::State& state) { BM_Fft<true>(state); }
BENCHMARK(BM_Forward)->Apply(lengths);
BENCHMARK(BM_Backward)->Apply(lengths);

}  // namespace

BENCHMARK_MAIN();
