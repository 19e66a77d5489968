// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The transforms in steps, each shared over the workers. Synthesis: per
// order m, the Legendre sums for every row pair go into the output rows as
// their Fourier coefficients; then each row's backward FFT. Analysis: each
// row's forward FFT, weighted and folded into even and odd pair sums per
// m; then per m the Legendre sums. Every piece of work (a column task, a
// batch of row pairs) is done whole by one worker with its own room, and
// written where no other piece writes, so the results depend neither on the
// count nor on which worker claims which piece.
#include <algorithm>
#include <atomic>

#include "sphgrid/transform/transform.h"
#include "transform_work.h"
#include "workers.h"

namespace sphgrid {
namespace detail {

std::error_code begin_transform(Transform& transform, const SamplingGrid& grid, const TransformOptions& options,
                                std::size_t maps, bool analysis, bool real, const void* in, std::size_t in_count,
                                void* out, std::size_t out_count) noexcept;
std::error_code begin_analysis_from(Transform& transform, const SamplingGrid& grid, const TransformOptions& options,
                                    std::size_t maps, bool real, bool single, const void* in, std::size_t in_count,
                                    const SampleLayout& layout, Complex* out, std::size_t out_count) noexcept;

namespace {

// Pairs one clear step takes: a row step's, or where the rows' pages are
// only touched (no order folds) as many as hold kTouchedPerStep bytes a
// worker, their first touch being then all the step's cost.
std::int32_t clear_quantum(const TransformWork& w) {
  const std::int32_t rows = w.pair_quantum * w.workers;
  if (w.folds) return rows;
  const std::size_t pair_bytes = 2 * at(w.N) * w.maps * (w.real ? sizeof(double) : sizeof(Complex));
  const std::size_t touched = kTouchedPerStep / pair_bytes * at(w.workers);
  return static_cast<std::int32_t>(std::clamp<std::size_t>(touched, at(rows), at(w.B)));
}

void clear_step(TransformWork& w) {
  const std::int32_t first = w.next_pair;
  const std::int32_t end = std::min(w.B, first + clear_quantum(w));
  on_workers(w.workers, [&](int k) {
    for (std::int32_t p = first + k; p < end; p += w.workers) clear_pair(w, p);
  });
  w.done_units += static_cast<std::uint64_t>(end - first) * w.pair_units;
  w.next_pair = end;
  if (end == w.B) {
    w.next_pair = 0;
    w.stage = Stage::columns;
  }
}

// After the last step each worker frees its own room, the workers together
// rather than the calling thread alone after them.
void release_room(TransformWork& w, int k) { w.room[at(k)] = WorkerRoom{}; }

// The fewest tasks a column step takes, so that every worker has some:
// where one task exceeds a worker's budget (large B), a step cut by the
// budget alone left workers idle. One a worker at least, and up to
// kTasksPerWorker each while they stay within kStepBudgets budgets a
// worker of kStepUnits (tens of milliseconds, so that Ctrl-C is still heard soon): the
// claiming then evens out, and many tasks end together.
constexpr std::int32_t kTasksPerWorker = 4;
constexpr std::uint64_t kStepBudgets = 16;

std::int32_t fewest_tasks(const TransformWork& w, std::int32_t first) {
  const std::int32_t threads = std::min<std::int32_t>(w.workers, kMaxThreads);
  if (threads == 1) return 1;
  const std::uint64_t most = kStepBudgets * std::min(w.column_budget, kStepUnits) * static_cast<std::uint64_t>(threads);
  std::uint64_t cost = 0;
  std::int32_t count = 0;
  while (first + count < w.task_count && count < kTasksPerWorker * threads) {
    cost += column_task_cost(w, first + count);
    if (count >= threads && cost > most) break;
    ++count;
  }
  return count;
}

void column_step(TransformWork& w) {
  const std::int32_t first = w.next_task;
  const std::uint64_t budget = w.column_budget * static_cast<std::uint64_t>(w.workers);
  const std::int32_t fewest = first + fewest_tasks(w, first);
  std::uint64_t cost = 0;
  std::int32_t end = first;
  while (end < w.task_count && (cost < budget || end < fewest)) cost += column_task_cost(w, end++);
  // Each worker claims the next task until none is left: a worker slowed by
  // the machine's other work holds up the step by one task at most.
  const bool last = w.analysis && end == w.task_count;
  std::atomic<std::int32_t> next{first};
  on_workers(w.workers, [&](int k) {
    for (std::int32_t task = next++; task < end; task = next++) run_column_task(w, w.room[at(k)], task);
    if (last) release_room(w, k);
  });
  w.done_units += cost;
  w.next_task = end;
  if (end == w.task_count) w.stage = w.analysis ? Stage::done : Stage::rows;
}

// A complex analysis with mmax < lmax: the orders above mmax, which no
// column task writes, come out zero. Once the samples are known finite, so
// that a refused input leaves the output untouched.
void clear_orders_above_mmax(TransformWork& w) {
  if (w.real || w.mmax >= w.lmax) return;
  for (std::size_t map = 0; map < w.maps; ++map) {
    Complex* alm = w.alm_out + map * w.alm_length;
    for (std::int64_t l = w.mmax + 1; l <= w.lmax; ++l) {
      const std::int64_t centre = l * l + l;
      std::fill(alm + at(centre - l), alm + at(centre - w.mmax), Complex{});
      std::fill(alm + at(centre + w.mmax + 1), alm + at(centre + l + 1), Complex{});
    }
  }
}

// False when some pair's samples were not finite (an analysis).
bool row_step(TransformWork& w) {
  const std::int32_t first = w.next_pair;
  const std::int32_t end = std::min(w.B, first + w.pair_quantum * w.workers);
  // Each worker claims the next batch of pairs until none is left. The
  // claims go round the workers' equal stretches of the step, so that
  // workers starting together touch memory far apart: an analysis's fresh
  // sums are huge pages, whose first touch by one worker stalls any other
  // touching the same page.
  const std::int32_t threads = std::min<std::int32_t>(w.workers, kMaxThreads);
  const std::int32_t batches = (end - first + kRowBatch - 1) / kRowBatch;
  const std::int32_t stretch = (batches + threads - 1) / threads;
  const bool last = !w.analysis && end == w.B;
  std::atomic<std::int32_t> next{0};
  bool finite[kMaxThreads];
  on_workers(w.workers, [&](int k) {
    finite[k] = true;
    for (std::int32_t claim = next++; claim < stretch * threads && finite[k]; claim = next++) {
      const std::int32_t batch = claim % threads * stretch + claim / threads;
      if (batch >= batches) continue;
      const std::int32_t p = first + batch * kRowBatch;
      const std::int32_t count = std::min(kRowBatch, end - p);
      if (w.analysis) {
        finite[k] = analyse_pairs(w, w.room[at(k)], p, count);
      } else {
        synthesise_pairs(w, w.room[at(k)], p, count);
      }
    }
    if (last) release_room(w, k);
  });
  for (int k = 0; k < std::min<int>(w.workers, kMaxThreads); ++k)
    if (!finite[k]) return false;
  w.done_units += static_cast<std::uint64_t>(end - first) * w.pair_units;
  w.next_pair = end;
  if (end == w.B) {
    if (w.analysis) clear_orders_above_mmax(w);
    w.stage = w.analysis ? Stage::columns : Stage::done;
  }
  return true;
}

std::error_code run_all(Transform& transform, std::error_code begun);

// A whole transform in one call: begun, then every step.
std::error_code run_whole(const SamplingGrid& grid, const TransformOptions& options, std::size_t maps, bool analysis,
                          bool real, const void* in, std::size_t in_count, void* out, std::size_t out_count) {
  Transform transform;
  return run_all(transform,
                 begin_transform(transform, grid, options, maps, analysis, real, in, in_count, out, out_count));
}

std::error_code run_all(Transform& transform, std::error_code begun) {
  // Returns before the loop, since a failed begin leaves a transform that never counts as done.
  if (begun) return begun;
  while (!transform_done(transform)) {
    if (std::error_code error = transform_step(transform)) return error;
  }
  return {};
}

}  // namespace
}  // namespace detail

bool is_valid_transform_band_limit(std::int64_t B) noexcept { return B >= 1 && B <= kMaxTransformBandLimit; }

std::size_t complex_coefficient_count(std::int32_t B) noexcept {
  // Degree l has 2l + 1 orders, and these add up to B^2 over l < B: 1 + 3 + 5 + 7 = 16 for B = 4.
  return B <= 0 ? 0 : static_cast<std::size_t>(B) * static_cast<std::size_t>(B);
}

std::size_t real_coefficient_count(std::int32_t B) noexcept {
  // Only m >= 0 is stored, l + 1 orders for degree l: 1 + 2 + 3 + 4 = 10 for B = 4.
  return B <= 0 ? 0 : static_cast<std::size_t>(B) * static_cast<std::size_t>(B + 1) / 2;
}

std::error_code begin_synthesis(Transform& transform, const SamplingGrid& grid, const TransformOptions& options,
                                std::size_t maps, const std::complex<double>* alm, std::size_t alm_count,
                                std::complex<double>* values, std::size_t value_count) noexcept {
  return detail::begin_transform(transform, grid, options, maps, false, false, alm, alm_count, values, value_count);
}

std::error_code begin_real_synthesis(Transform& transform, const SamplingGrid& grid, const TransformOptions& options,
                                     std::size_t maps, const std::complex<double>* alm, std::size_t alm_count,
                                     double* values, std::size_t value_count) noexcept {
  return detail::begin_transform(transform, grid, options, maps, false, true, alm, alm_count, values, value_count);
}

std::error_code begin_analysis(Transform& transform, const SamplingGrid& grid, const TransformOptions& options,
                               std::size_t maps, const std::complex<double>* values, std::size_t value_count,
                               std::complex<double>* alm, std::size_t alm_count) noexcept {
  return detail::begin_transform(transform, grid, options, maps, true, false, values, value_count, alm, alm_count);
}

std::error_code begin_real_analysis(Transform& transform, const SamplingGrid& grid, const TransformOptions& options,
                                    std::size_t maps, const double* values, std::size_t value_count,
                                    std::complex<double>* alm, std::size_t alm_count) noexcept {
  return detail::begin_transform(transform, grid, options, maps, true, true, values, value_count, alm, alm_count);
}

std::error_code begin_analysis(Transform& transform, const SamplingGrid& grid, const TransformOptions& options,
                               std::size_t maps, const std::complex<double>* values, std::size_t value_count,
                               const SampleLayout& layout, std::complex<double>* alm, std::size_t alm_count) noexcept {
  return detail::begin_analysis_from(transform, grid, options, maps, false, false, values, value_count, layout, alm,
                                     alm_count);
}

std::error_code begin_analysis(Transform& transform, const SamplingGrid& grid, const TransformOptions& options,
                               std::size_t maps, const std::complex<float>* values, std::size_t value_count,
                               const SampleLayout& layout, std::complex<double>* alm, std::size_t alm_count) noexcept {
  return detail::begin_analysis_from(transform, grid, options, maps, false, true, values, value_count, layout, alm,
                                     alm_count);
}

std::error_code begin_real_analysis(Transform& transform, const SamplingGrid& grid, const TransformOptions& options,
                                    std::size_t maps, const double* values, std::size_t value_count,
                                    const SampleLayout& layout, std::complex<double>* alm,
                                    std::size_t alm_count) noexcept {
  return detail::begin_analysis_from(transform, grid, options, maps, true, false, values, value_count, layout, alm,
                                     alm_count);
}

std::error_code begin_real_analysis(Transform& transform, const SamplingGrid& grid, const TransformOptions& options,
                                    std::size_t maps, const float* values, std::size_t value_count,
                                    const SampleLayout& layout, std::complex<double>* alm,
                                    std::size_t alm_count) noexcept {
  return detail::begin_analysis_from(transform, grid, options, maps, true, true, values, value_count, layout, alm,
                                     alm_count);
}

std::error_code begin_synthesis(Transform& transform, const SamplingGrid& grid, const std::complex<double>* alm,
                                std::size_t alm_count, std::complex<double>* values,
                                std::size_t value_count) noexcept {
  return begin_synthesis(transform, grid, TransformOptions{}, 1, alm, alm_count, values, value_count);
}

std::error_code begin_real_synthesis(Transform& transform, const SamplingGrid& grid, const std::complex<double>* alm,
                                     std::size_t alm_count, double* values, std::size_t value_count) noexcept {
  return begin_real_synthesis(transform, grid, TransformOptions{}, 1, alm, alm_count, values, value_count);
}

std::error_code begin_analysis(Transform& transform, const SamplingGrid& grid, const std::complex<double>* values,
                               std::size_t value_count, std::complex<double>* alm, std::size_t alm_count) noexcept {
  return begin_analysis(transform, grid, TransformOptions{}, 1, values, value_count, alm, alm_count);
}

std::error_code begin_real_analysis(Transform& transform, const SamplingGrid& grid, const double* values,
                                    std::size_t value_count, std::complex<double>* alm,
                                    std::size_t alm_count) noexcept {
  return begin_real_analysis(transform, grid, TransformOptions{}, 1, values, value_count, alm, alm_count);
}

std::error_code transform_step(Transform& transform) noexcept {
  using namespace detail;
  if (!transform.work) return errc::not_started;
  TransformWork& w = *transform.work;
  switch (w.stage) {
    case Stage::clear: clear_step(w); break;
    case Stage::columns: column_step(w); break;
    case Stage::rows:
      if (!row_step(w)) {
        transform.work.reset();  // nothing was written; the transform has failed
        return errc::not_finite;
      }
      break;
    case Stage::done: break;
  }
  return {};
}

bool transform_done(const Transform& transform) noexcept {
  // False for an empty transform too, so a loop on this must also stop on an error from
  // transform_step.
  return transform.work && transform.work->stage == detail::Stage::done;
}

Progress transform_progress(const Transform& transform) noexcept {
  if (!transform.work) return {};
  return {transform.work->done_units, transform.work->total_units};
}

std::error_code synthesise(const SamplingGrid& grid, const TransformOptions& options, std::size_t maps,
                           const std::complex<double>* alm, std::size_t alm_count, std::complex<double>* values,
                           std::size_t value_count) noexcept {
  return detail::run_whole(grid, options, maps, false, false, alm, alm_count, values, value_count);
}

std::error_code synthesise_real(const SamplingGrid& grid, const TransformOptions& options, std::size_t maps,
                                const std::complex<double>* alm, std::size_t alm_count, double* values,
                                std::size_t value_count) noexcept {
  return detail::run_whole(grid, options, maps, false, true, alm, alm_count, values, value_count);
}

std::error_code analyse(const SamplingGrid& grid, const TransformOptions& options, std::size_t maps,
                        const std::complex<double>* values, std::size_t value_count, std::complex<double>* alm,
                        std::size_t alm_count) noexcept {
  return detail::run_whole(grid, options, maps, true, false, values, value_count, alm, alm_count);
}

std::error_code analyse_real(const SamplingGrid& grid, const TransformOptions& options, std::size_t maps,
                             const double* values, std::size_t value_count, std::complex<double>* alm,
                             std::size_t alm_count) noexcept {
  return detail::run_whole(grid, options, maps, true, true, values, value_count, alm, alm_count);
}

std::error_code synthesise(const SamplingGrid& grid, const std::complex<double>* alm, std::size_t alm_count,
                           std::complex<double>* values, std::size_t value_count) noexcept {
  return synthesise(grid, TransformOptions{}, 1, alm, alm_count, values, value_count);
}

std::error_code synthesise_real(const SamplingGrid& grid, const std::complex<double>* alm, std::size_t alm_count,
                                double* values, std::size_t value_count) noexcept {
  return synthesise_real(grid, TransformOptions{}, 1, alm, alm_count, values, value_count);
}

std::error_code analyse(const SamplingGrid& grid, const std::complex<double>* values, std::size_t value_count,
                        std::complex<double>* alm, std::size_t alm_count) noexcept {
  return analyse(grid, TransformOptions{}, 1, values, value_count, alm, alm_count);
}

std::error_code analyse_real(const SamplingGrid& grid, const double* values, std::size_t value_count,
                             std::complex<double>* alm, std::size_t alm_count) noexcept {
  return analyse_real(grid, TransformOptions{}, 1, values, value_count, alm, alm_count);
}

}  // namespace sphgrid
