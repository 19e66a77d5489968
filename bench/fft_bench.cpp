// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The FFT alone, forward in double, at the transforms' row lengths: smooth
// ones and their neighbours with a large prime factor (2018 = 2 * 1009,
// 2050 = 2 * 5^2 * 41, 2058 = 2 * 3 * 7^3), time per entry to compare.
#include <benchmark/benchmark.h>

#include <complex>
#include <vector>

#include "grid/fft.h"

namespace {

void BM_Forward(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  sphgrid::detail::FftPlan<double> plan;
  if (const std::error_code error = sphgrid::detail::make_fft_plan(plan, n)) {
    state.SkipWithError(error.message().c_str());
    return;
  }
  std::vector<std::complex<double>> data(n, {1.0, 0.5}), scratch(plan.scratch_size + 1);
  for (auto _ : state) {
    sphgrid::detail::fft_forward(plan, data.data(), scratch.data());
    benchmark::DoNotOptimize(data.data());
  }
  state.counters["ns_per_entry"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Forward)->Arg(1008)->Arg(2000)->Arg(2016)->Arg(2018)->Arg(2048)->Arg(2050)->Arg(2058)->Arg(4096)->Arg(8192)->Arg(16384);

}  // namespace

BENCHMARK_MAIN();
