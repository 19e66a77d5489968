// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The writer in each of its instruction-set forms (writer_forms.h), the
// whole file into /dev/null so that only the text's making is timed:
//   writer_forms_bench --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
//                      --benchmark_report_aggregates_only=true
// A form this machine cannot run is reported as skipped.
#include <cstdio>

#include <benchmark/benchmark.h>

#include "gridfile/writer/writer_forms.h"
#include "sphgrid/gridfile/gridfile.h"

namespace {

void BM_WriteGridFile(benchmark::State& state, sphgrid::detail::WriterForm form) {
  if (!sphgrid::detail::pin_writer_form(form)) {
    state.SkipWithError("this machine cannot run the form");
    return;
  }
  const sphgrid::SamplingGrid grid = sphgrid::make_sampling_grid(static_cast<std::int32_t>(state.range(0)));
  std::FILE* null = std::fopen("/dev/null", "wb");
  if (null == nullptr) {
    state.SkipWithError("cannot open /dev/null");
    return;
  }
  for (auto _ : state) {
    if (sphgrid::write_grid_file(null, grid)) state.SkipWithError("the write failed");
  }
  std::fclose(null);
  sphgrid::detail::unpin_writer_form();
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(sphgrid::grid_file_size(grid)));
}

BENCHMARK_CAPTURE(BM_WriteGridFile, baseline, sphgrid::detail::WriterForm::baseline)
    ->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WriteGridFile, avx2, sphgrid::detail::WriterForm::avx2)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WriteGridFile, avx512_vbmi, sphgrid::detail::WriterForm::avx512_vbmi)
    ->Arg(1024)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
