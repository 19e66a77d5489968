// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Beginning a transform: every check before anything is written, then the
// work arrays, allocated and filled.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>
#include <cstdlib>
#include <numbers>
#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "sphgrid/transform/transform.h"
#include "grid/quadrature_parts.h"
#include "pair_angles.h"
#include "transform_work.h"
#include "workers.h"

namespace sphgrid {
namespace detail {

void TransformWorkDeleter::operator()(TransformWork* work) const noexcept { delete work; }

namespace {

// pi k / n rounded once, for integers k, n below 2^24: k pi as a sum of
// doubles (pi as its double and the rest), divided by n with the exact
// remainder of the first quotient, the two parts added last. The error
// before that one rounding is some 2^-100 of the value, far below the
// half unit that a long double's product and quotient, rounded again to
// double, can miss by.
double pi_times_ratio(double k, double n) noexcept {
  constexpr double pi_high = 0x1.921fb54442d18p+1;
  constexpr double pi_low = 0x1.1a62633145c07p-53;
  const double product = k * pi_high;
  const double product_error = std::fma(k, pi_high, -product);  // exact
  const double quotient = product / n;
  const double remainder = std::fma(-quotient, n, product);  // exact
  return quotient + (remainder + product_error + k * pi_low) / n;
}

template <class T>
std::unique_ptr<T[]> allocate(std::size_t count) {
  return std::unique_ptr<T[]>(new (std::nothrow) T[count == 0 ? 1 : count]);
}

bool overlap(const void* a, std::size_t a_bytes, const void* b, std::size_t b_bytes) {
  const auto pa = reinterpret_cast<std::uintptr_t>(a);
  const auto pb = reinterpret_cast<std::uintptr_t>(b);
  return pa < pb + b_bytes && pb < pa + a_bytes;
}

// The call's shape once the options' defaults are filled in.
struct Shape {
  std::int32_t lmax;
  std::int32_t mmax;
  std::int32_t workers;
};

Shape resolve(const SamplingGrid& grid, const TransformOptions& options) {
  const std::int32_t lmax = options.lmax < 0 ? grid.B - 1 : options.lmax;
  const std::int32_t mmax = options.mmax < 0 ? lmax : options.mmax;
  return {lmax, mmax, std::clamp(options.workers, 1, kMaxThreads)};
}

std::error_code check_grid(const SamplingGrid& grid) {
  if (grid.B > kMaxTransformBandLimit && grid.N == 2 * grid.B) return errc::band_limit_too_large;
  if (grid.B < 1 || grid.N != 2 * static_cast<std::int64_t>(grid.B) || grid.B > kMaxTransformBandLimit)
    return errc::not_a_grid;
  return {};
}

std::error_code check_shape(const SamplingGrid& grid, const Shape& shape, bool analysis) {
  const std::int32_t most = analysis ? grid.B - 1 : kMaxTransformDegree;
  if (shape.lmax > most || shape.mmax > shape.lmax) return errc::degree_out_of_range;
  return {};
}

// What a begin_* call hands over: the input and output arrays with their
// counts, the elements [in_first, in_end) of the input that the call reads
// (bad_input when they do not fit in it), and the element size of each.
struct Buffers {
  const void* in;
  std::size_t in_count;
  std::size_t in_first;
  std::size_t in_end;
  bool bad_input;
  std::size_t in_size;
  void* out;
  std::size_t out_count;
  std::size_t out_needed;
  std::size_t out_size;
};

// The checks every begin_* makes before anything is written. The
// transform is left empty when they fail.
std::error_code check_call(const SamplingGrid& grid, const Shape& shape, bool analysis, std::size_t maps,
                           const Buffers& b) {
  if (std::error_code error = check_grid(grid)) return error;
  if (std::error_code error = check_shape(grid, shape, analysis)) return error;
  if (!b.in || !b.out) return errc::null_argument;
  // Longer arrays are taken, as they always were; their rest is left alone.
  if (maps == 0 || b.bad_input || b.in_end > b.in_count || b.out_count < b.out_needed) return errc::bad_size;
  const auto* in = static_cast<const unsigned char*>(b.in) + b.in_first * b.in_size;
  if (overlap(in, (b.in_end - b.in_first) * b.in_size, b.out, b.out_needed * b.out_size)) return errc::arrays_overlap;
  // The samples of an analysis are checked row by row in its first steps,
  // before it writes anything: a whole large input would take a long step.
  if (!analysis && !all_finite(static_cast<const double*>(b.in), b.in_end * (b.in_size / sizeof(double))))
    return errc::not_finite;
  return {};
}

// The lowest and one past the highest element a layout addresses over maps
// maps of N x N samples; false when one would lie below the array's start
// or the offsets overflow.
bool sample_extent(const SampleLayout& layout, std::size_t maps, std::int32_t N, std::size_t* first,
                   std::size_t* end) {
  constexpr auto most = static_cast<std::size_t>(PTRDIFF_MAX);
  if (maps == 0 || maps - 1 > most || N < 1 || layout.origin > most) return false;
  auto low = static_cast<std::ptrdiff_t>(layout.origin);
  std::ptrdiff_t high = low;
  const std::ptrdiff_t spans[3][2] = {{static_cast<std::ptrdiff_t>(maps - 1), layout.map_stride},
                                      {N - 1, layout.row_stride},
                                      {N - 1, layout.column_stride}};
  for (const auto& span : spans) {
    std::ptrdiff_t reach = 0;
    if (__builtin_mul_overflow(span[0], span[1], &reach)) return false;
    if (__builtin_add_overflow(reach < 0 ? low : high, reach, reach < 0 ? &low : &high)) return false;
  }
  if (low < 0 || high == PTRDIFF_MAX) return false;
  *first = static_cast<std::size_t>(low);
  *end = static_cast<std::size_t>(high) + 1;
  return true;
}

std::size_t cells_of(const SamplingGrid& grid) {
  return static_cast<std::size_t>(grid.N) * static_cast<std::size_t>(grid.N);
}

std::size_t layout_length(const Shape& shape, bool real) {
  return real ? real_layout_count(shape.lmax, shape.mmax) : complex_layout_count(shape.lmax);
}

// maps * each, or SIZE_MAX when that overflows (no array is that long).
std::size_t times_maps(std::size_t each, std::size_t maps) {
  if (maps != 0 && each > SIZE_MAX / maps) return SIZE_MAX;
  return each * maps;
}

std::error_code prepare_room(TransformWork& w, WorkerRoom& room) {
  const auto L = static_cast<std::size_t>(w.lmax) + 2;
  const auto P = static_cast<std::size_t>(w.padded);
  room.A = allocate<double>(L);
  room.G = allocate<double>(L);
  room.d = allocate<double>(L);
  room.coefficients = allocate<double>(2 * kMaxRightHandSides * L);
  room.accumulators = w.analysis ? allocate<double>(L * 2 * at(largest_group(w)) * kMaxBlockPairs) : nullptr;
  room.start = allocate<double>(at(kOrdersPerRun) * P);  // a run of orders' starts
  room.scale = allocate<double>(at(kOrdersPerRun) * P);
  // A run of orders' sums, held to be scattered together.
  room.sums = w.analysis ? nullptr : allocate<double>(at(kOrdersPerRun) * held_sides(w) * 4 * P);
  // Analysis: kRowBatch pairs of two rows; synthesis: one row.
  room.rows = allocate<Complex>((w.analysis ? 2 * static_cast<std::size_t>(kRowBatch) : 1) * static_cast<std::size_t>(w.N));
  if (!room.A || !room.G || !room.d || !room.coefficients || (w.analysis && !room.accumulators) ||
      !room.start || !room.scale || (!w.analysis && !room.sums) || !room.rows) {
    return make_error_code(std::errc::not_enough_memory);
  }
  return {};
}

std::error_code allocate_pairs(TransformWork& w) {
  const auto B = static_cast<std::size_t>(w.B);
  const auto P = static_cast<std::size_t>(w.padded);
  w.x = allocate<double>(P);
  w.t = allocate<double>(P);
  w.sin_theta = allocate<long double>(P);
  w.weight = allocate<double>(2 * B);
  const bool lanes = fma_vectors_run();
  if (lanes) {
    w.sine_power_lanes = allocate<double>(kSinePowerArrays * P);
  } else {
    w.sine_powers = allocate<SectoralValue>(P * kSinePowers);
  }
  w.prefactor = allocate<SectoralValue>(static_cast<std::size_t>(w.mmax) + 1);
  if (!w.x || !w.t || !w.sin_theta || !(lanes ? !!w.sine_power_lanes : !!w.sine_powers) || !w.weight || !w.prefactor)
    return make_error_code(std::errc::not_enough_memory);
  sectoral_prefactors(w.mmax, w.prefactor.get());
  return {};
}

// Pairs first .. end - 1: pair p's sine is that of row B - 1 - p, its cosine
// the sine of row p; pads past the last pair copy it.
void fill_pairs(TransformWork& w, std::size_t first, std::size_t end) {
  const auto B = static_cast<std::size_t>(w.B);
  [[maybe_unused]] const bool lanes = w.sine_power_lanes != nullptr;
  [[maybe_unused]] const SinePowerLanes power_lanes = sine_power_lanes(w);
  for (std::size_t p = first; p < end; ++p) {
    const std::size_t q = std::min(p, B - 1);
    w.sin_theta[p] = row_sine(B, B - 1 - q);
    const PairAngle angle = pair_angle_from_sines(B, p, w.sin_theta[p], row_sine(B, q));
    w.x[p] = angle.x;
    w.t[p] = angle.t;
#if defined(SPHGRID_X86_KERNELS)
    if (lanes) {
      fill_sine_power_lanes(angle.sine, power_lanes, p);
      continue;
    }
#endif
    sine_powers(angle.sine, w.sine_powers.get() + p * kSinePowers);
  }
}

// The weights scaled by the cells' width pi / B, rows first .. end - 1.
void scale_weights(TransformWork& w, std::size_t first, std::size_t end) {
  const double cell = std::numbers::pi / static_cast<double>(w.B);
  for (std::size_t i = first; i < end; ++i) w.weight[i] *= cell;
}

std::error_code fill_weights(TransformWork& w) {
  const auto B = static_cast<std::size_t>(w.B);
  const SamplingGrid grid = make_sampling_grid(w.B);
  if (std::error_code error = quadrature_weights(grid, w.weight.get(), 2 * B)) return error;
  scale_weights(w, 0, 2 * B);
  return {};
}

// The set-up shared over the workers, as claims. An analysis first takes
// the weights: on a large grid their sine transform's plan and the terms
// of stretches of rows, the transform and the weights themselves later,
// once those are done; on a small one the whole weights at once. Then
// every call has the rows' FFT plan (its twiddles), the workers' rooms and
// stretches of the pairs' angles. Each value is made by one worker alone,
// the same bits whichever it is. A claim waits only for claims before it,
// taken by workers already running, so no wait lasts for ever whether or
// not every worker's thread could be started. The row plan is read by
// every worker; each room's FFT scratch, whose size it sets, is allocated
// after.
constexpr std::size_t kPairsPerClaim = 64;
constexpr std::size_t kWeightRowsPerClaim = 128;

// Which claims make what, in the order they are taken.
struct SetUpClaims {
  std::size_t weight_pieces;  // claims the weights' finish waits for
  std::size_t finish;         // the weights' finish (or the whole weights)
  std::size_t plan;           // the rows' FFT plan
  std::size_t rooms;          // end of the rooms' claims
  std::size_t all;
};

SetUpClaims set_up_claims(const TransformWork& w, std::size_t threads) {
  const auto P = static_cast<std::size_t>(w.padded);
  const auto B = static_cast<std::size_t>(w.B);
  SetUpClaims c{};
  if (w.analysis && weights_in_parts(w.B)) c.weight_pieces = 1 + (B + kWeightRowsPerClaim - 1) / kWeightRowsPerClaim;
  c.finish = c.weight_pieces;
  c.plan = c.finish + (w.analysis ? 1 : 0);
  c.rooms = c.plan + 1 + threads;
  c.all = c.rooms + (P + kPairsPerClaim - 1) / kPairsPerClaim;
  return c;
}

std::error_code prepare_workers(TransformWork& w) {
  const auto P = static_cast<std::size_t>(w.padded);
  const auto B = static_cast<std::size_t>(w.B);
  const auto threads = static_cast<std::size_t>(std::min<std::int32_t>(w.workers, kMaxThreads));
  const SetUpClaims c = set_up_claims(w, threads);
  WeightParts parts;
  if (c.weight_pieces > 0) {
    if (std::error_code error = begin_weight_parts(parts, w.B)) return error;
  }
  // The claims that can fail: the weights' plan, the weights, the row
  // plan, then each room.
  std::error_code weight_plan_error;
  std::error_code errors[kMaxThreads + 3];
  std::atomic<std::size_t> weight_pieces_done{0};
  const auto piece_done = [&] {
    weight_pieces_done.fetch_add(1);
    weight_pieces_done.notify_all();
  };
  std::atomic<std::size_t> next{0};
  on_workers(w.workers, [&](int) {
    for (std::size_t claim = next++; claim < c.all; claim = next++) {
      if (claim < c.weight_pieces) {
        if (claim == 0) {
          weight_plan_error = make_weight_plan(parts);
        } else {
          const std::size_t first = (claim - 1) * kWeightRowsPerClaim;
          make_weight_terms(parts, first, std::min(B, first + kWeightRowsPerClaim));
        }
        piece_done();
      } else if (claim < c.plan) {
        if (c.weight_pieces == 0) {
          errors[0] = fill_weights(w);
          continue;
        }
        for (std::size_t done = weight_pieces_done.load(); done < c.weight_pieces; done = weight_pieces_done.load())
          weight_pieces_done.wait(done);
        if ((errors[0] = weight_plan_error)) continue;
        finish_weights(parts, w.weight.get());
        scale_weights(w, 0, 2 * B);
      } else if (claim == c.plan) {
        errors[1] = make_fft_plan(w.row_plan, static_cast<std::size_t>(w.N));
      } else if (claim < c.rooms) {
        errors[2 + claim - c.plan - 1] = prepare_room(w, w.room[claim - c.plan - 1]);
      } else {
        const std::size_t first = (claim - c.rooms) * kPairsPerClaim;
        fill_pairs(w, first, std::min(P, first + kPairsPerClaim));
      }
    }
  });
  for (const std::error_code& error : errors)
    if (error) return error;
  for (std::size_t k = 0; k < threads; ++k) {
    w.room[k].fft_scratch = allocate<Complex>(w.row_plan.scratch_size + 1);
    if (!w.room[k].fft_scratch) return make_error_code(std::errc::not_enough_memory);
  }
  return {};
}

void free_sums(double* sums) { std::free(sums); }

// The analysis sums, written by every worker at once: in a stretch that
// transparent huge pages may back, so that the first writes take a few
// hundred page faults rather than tens of thousands. Small ones from the
// heap, which the next call's takes again without faulting pages in.
double* allocate_sums(std::size_t count) {
  constexpr std::size_t huge_page = std::size_t{2} << 20;
  constexpr std::size_t from_heap = std::size_t{8} << 20;
  if (count > (SIZE_MAX - huge_page) / sizeof(double)) return nullptr;
  if (count * sizeof(double) < from_heap) return static_cast<double*>(std::malloc(count * sizeof(double)));
  const std::size_t bytes = (count * sizeof(double) + huge_page - 1) / huge_page * huge_page;
  void* memory = std::aligned_alloc(huge_page, bytes);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (memory != nullptr) static_cast<void>(madvise(memory, bytes, MADV_HUGEPAGE));
#endif
  return static_cast<double*>(memory);
}

// Each block's pairs for every order together, so that a batch of row
// pairs writes one stretch and the row steps touch the pages first, a
// share of them a step. The fold writes every place, padded pairs as zeros.
std::error_code prepare_sums(TransformWork& w) {
  if (!w.analysis) return {};
  const auto blocks = static_cast<std::size_t>(w.padded / kMaxBlockPairs);
  const std::size_t orders = static_cast<std::size_t>(w.mmax) + 1;
  w.order_stride = w.maps * (w.real ? 1 : 2) * 4 * at(kMaxBlockPairs);
  if (w.order_stride > SIZE_MAX / sizeof(double) / orders / blocks)
    return make_error_code(std::errc::not_enough_memory);
  w.block_stride = orders * w.order_stride;
  w.sums = {allocate_sums(blocks * w.block_stride), free_sums};
  if (!w.sums) return make_error_code(std::errc::not_enough_memory);
  return {};
}

// How much each step does: at most about 2^25 pair-degree units (some
// milliseconds) per worker, and a sixteenth of the whole at least, so that
// Ctrl-C is heard soon and small transforms are not all steps.
constexpr std::uint64_t kParallelBudgets = 4;

void set_quanta(TransformWork& w) {
  constexpr std::uint64_t most = kStepUnits;
  const auto N = static_cast<std::uint64_t>(w.N);
  const auto log_n = static_cast<std::uint64_t>(std::bit_width(N));
  w.pair_units = std::max<std::uint64_t>(1, 2 * N * log_n * w.maps / 4);
  w.task_count = column_task_count(w);
  std::uint64_t columns = 0;
  for (std::int32_t task = 0; task < w.task_count; ++task) columns += column_task_cost(w, task);
  // Several workers: each step starts and joins threads, so a worker's
  // share of a step may reach kParallelBudgets times one worker's (still
  // tens of milliseconds), and may be the whole stage's share.
  const auto workers = static_cast<std::uint64_t>(w.workers);
  const std::uint64_t each = workers > 1 ? most * kParallelBudgets : most;
  const std::uint64_t column_share = workers > 1 ? (columns + workers - 1) / workers : 0;
  w.column_budget = std::clamp<std::uint64_t>(std::max(columns / 16, column_share), 1, each);
  const auto B = static_cast<std::uint64_t>(w.B);
  const std::uint64_t pair_share = workers > 1 ? (B + workers - 1) / workers : 0;
  const std::uint64_t pairs = std::clamp<std::uint64_t>(std::max(B / 16, pair_share), 1, std::max<std::uint64_t>(1, each / w.pair_units));
  w.pair_quantum = static_cast<std::int32_t>(
      std::min<std::uint64_t>(static_cast<std::uint64_t>(w.B), (pairs + kRowBatch - 1) / kRowBatch * kRowBatch));
  // An analysis's row steps touch its sums first: some megabytes per worker
  // and step, so that the kernel's work to find their pages, huge ones
  // where it can, never makes one long step that Ctrl-C would wait for.
  if (w.analysis) {
    const std::size_t pair_bytes = w.block_stride / at(kMaxBlockPairs) * sizeof(double);
    const std::size_t touched = std::max<std::size_t>(1, kTouchedPerStep / pair_bytes) / kRowBatch * kRowBatch;
    w.pair_quantum = std::min(w.pair_quantum, static_cast<std::int32_t>(std::max<std::size_t>(kRowBatch, touched)));
  }
  w.total_units = columns + static_cast<std::uint64_t>(w.B) * w.pair_units * (w.folds ? 2 : 1);
}

std::error_code prepare(TransformWork& w) {
  w.padded = (w.B + kMaxBlockPairs - 1) / kMaxBlockPairs * kMaxBlockPairs;
  w.folds = !w.analysis && w.mmax >= w.B;
  if (std::error_code error = allocate_pairs(w)) return error;
  if (std::error_code error = prepare_sums(w)) return error;
  w.room = allocate<WorkerRoom>(static_cast<std::size_t>(w.workers));
  if (!w.room) return make_error_code(std::errc::not_enough_memory);
  if (std::error_code error = prepare_workers(w)) return error;
  set_quanta(w);
  // A large output is cleared first, a few rows a step over the workers:
  // its pages are first touched there, not all in the first column step.
  const std::size_t output_bytes = w.maps * w.cells * (w.real ? sizeof(double) : sizeof(Complex));
  const bool clears = w.folds || output_bytes >= (std::size_t{32} << 20);
  w.stage = w.analysis ? Stage::rows : (clears ? Stage::clear : Stage::columns);
  if (clears && !w.folds) w.total_units += static_cast<std::uint64_t>(w.B) * w.pair_units;
  return {};
}

}  // namespace

const KernelSet& chosen_kernel_set() noexcept;

namespace {

// The one place every begin_* goes through; layout is the samples' of an
// analysis (row-major when null), read as floats when single.
std::error_code begin_with(Transform& transform, const SamplingGrid& grid, const TransformOptions& options,
                           std::size_t maps, bool analysis, bool real, const void* in, std::size_t in_count,
                           const SampleLayout* layout, bool single, void* out, std::size_t out_count) {
  transform.work.reset();
  const Shape shape = resolve(grid, options);
  const std::size_t coefficients = times_maps(layout_length(shape, real), maps);
  const std::size_t samples = times_maps(cells_of(grid), maps);
  const SampleLayout read = layout ? *layout : row_major_samples(grid.B);
  std::size_t first = 0;
  std::size_t end = samples;
  const bool bad_input = analysis && layout && !sample_extent(read, maps, grid.N, &first, &end);
  const std::size_t real_size = single ? sizeof(float) : sizeof(double);
  const std::size_t sample_size = real ? real_size : 2 * real_size;
  const Buffers buffers = analysis ? Buffers{in, in_count, first, end, bad_input, sample_size,
                                             out, out_count, coefficients, sizeof(Complex)}
                                   : Buffers{in, in_count, 0, coefficients, false, sizeof(Complex),
                                             out, out_count, samples, sample_size};
  // A layout's extent needs a valid grid: check_call looks at the grid first.
  if (std::error_code error = check_call(grid, shape, analysis, maps, buffers)) return error;
  std::unique_ptr<TransformWork, TransformWorkDeleter> work(new (std::nothrow) TransformWork);
  if (!work) return make_error_code(std::errc::not_enough_memory);
  TransformWork& w = *work;
  w.analysis = analysis;
  w.real = real;
  w.B = grid.B;
  w.N = grid.N;
  w.lmax = shape.lmax;
  w.mmax = shape.mmax;
  w.workers = shape.workers;
  w.maps = maps;
  w.alm_length = layout_length(shape, real);
  w.cells = cells_of(grid);
  w.kernels = &chosen_kernel_set();
  if (analysis) {
    w.alm_out = static_cast<Complex*>(out);
    w.samples_in = in;
    w.layout = read;
    w.single = single;
  } else {
    w.alm_in = static_cast<const Complex*>(in);
    if (real) {
      w.real_out = static_cast<double*>(out);
    } else {
      w.complex_out = static_cast<Complex*>(out);
    }
  }
  if (std::error_code error = prepare(w)) return error;
  transform.work = std::move(work);
  return {};
}

}  // namespace

std::error_code begin_transform(Transform& transform, const SamplingGrid& grid, const TransformOptions& options,
                                std::size_t maps, bool analysis, bool real, const void* in, std::size_t in_count,
                                void* out, std::size_t out_count) noexcept {
  return begin_with(transform, grid, options, maps, analysis, real, in, in_count, nullptr, false, out, out_count);
}

std::error_code begin_analysis_from(Transform& transform, const SamplingGrid& grid, const TransformOptions& options,
                                    std::size_t maps, bool real, bool single, const void* in, std::size_t in_count,
                                    const SampleLayout& layout, Complex* out, std::size_t out_count) noexcept {
  return begin_with(transform, grid, options, maps, true, real, in, in_count, &layout, single, out, out_count);
}

}  // namespace detail

std::error_code exact_nodes(std::int32_t B, double* theta, std::size_t theta_count, double* phi,
                            std::size_t phi_count) noexcept {
  if (B > kMaxTransformBandLimit) return errc::band_limit_too_large;
  if (B < 1) return errc::not_a_grid;
  if (!theta || !phi) return errc::null_argument;
  const auto N = static_cast<std::size_t>(2 * B);
  if (theta_count < N || phi_count < N) return errc::bad_size;
  for (std::size_t i = 0; i < N; ++i) theta[i] = detail::pi_times_ratio(2 * static_cast<double>(i) + 1, 4.0 * B);
  for (std::size_t j = 0; j < N; ++j) phi[j] = detail::pi_times_ratio(static_cast<double>(j), B);
  return {};
}

}  // namespace sphgrid
