// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Cost of one six-decimal conversion: ours, snprintf and std::to_chars, on
// the values a grid file holds (coordinates in [-1, 1]).
#include <charconv>
#include <cstdio>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "sphgrid/gridfile/gridfile.h"

namespace {

// A power of two, so that picking the next value costs a mask, not a division.
constexpr std::size_t kValueCount = 4096;

std::vector<double> coordinates() {
  std::mt19937_64 random(1);
  std::uniform_real_distribution<double> coordinate(-1.0, 1.0);
  std::vector<double> values(kValueCount);
  for (double& value : values) value = coordinate(random);
  return values;
}

template <typename Format>
void run_format(benchmark::State& state, Format format) {
  const std::vector<double> values = coordinates();
  char text[sphgrid::kFixed6MaxLength + 8];
  std::size_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(format(text, values[n++ & (kValueCount - 1)]));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_append_fixed6(benchmark::State& state) {
  run_format(state, [](char* text, double value) { return sphgrid::append_fixed6(text, value); });
}

void BM_snprintf(benchmark::State& state) {
  run_format(state, [](char* text, double value) { return std::snprintf(text, 32, "%f", value); });
}

void BM_to_chars(benchmark::State& state) {
  run_format(state, [](char* text, double value) {
    return std::to_chars(text, text + 32, value, std::chars_format::fixed, 6).ptr;
  });
}

BENCHMARK(BM_append_fixed6);
BENCHMARK(BM_snprintf);
BENCHMARK(BM_to_chars);

}  // namespace

BENCHMARK_MAIN();
