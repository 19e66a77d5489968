// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The FFT alone in double, forward and backward, at the transforms' row
// lengths: smooth ones and their neighbours with a large prime factor
// (2018 = 2 * 1009, 2050 = 2 * 5^2 * 41, 2058 = 2 * 3 * 7^3), time per
// entry to compare; and forward in each instruction-set form this processor
// runs (BM_Form/<form index, narrowest first>/<length>).
#include <benchmark/benchmark.h>

#include <complex>
#include <vector>

#include "grid/fft.h"
#include "grid/fft_forms.h"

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

void BM_Form(benchmark::State& state) {
  const sphgrid::detail::FftForm* forms[3];
  const int count = sphgrid::detail::runnable_fft_forms(forms, 3);
  const auto form = static_cast<int>(state.range(0));
  const auto n = static_cast<std::size_t>(state.range(1));
  sphgrid::detail::FftPlan<double> plan;
  if (form >= count) {
    state.SkipWithError("this processor does not run that form");
    return;
  }
  if (const std::error_code error = sphgrid::detail::make_fft_plan(plan, n)) {
    state.SkipWithError(error.message().c_str());
    return;
  }
  state.SetLabel(forms[form]->name);
  std::vector<std::complex<double>> data(n, {1.0, 0.5}), scratch(plan.scratch_size + 1);
  for (auto _ : state) {
    sphgrid::detail::fft_forward_in_form(*forms[form], plan, data.data(), scratch.data());
    benchmark::DoNotOptimize(data.data());
  }
}
BENCHMARK(BM_Form)->ArgsProduct({{0, 1, 2}, {2018, 2048}});

}  // namespace

BENCHMARK_MAIN();
