// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// What the transforms' options cost, side by side in one process,
// alternating, as medians of the rounds' ratios (each call the best of 3):
//   batch B K       K maps in one call against K single calls (real layout)
//   lengths B1 B2   time per sample of B1 against B2 (a length with a large
//                   prime factor against a smooth one)
//   workers B W...  each worker count against one worker: speed-up and
//                   parallel efficiency
//   forms B         each kernel form this processor runs against the widest
//   round-trip B    one real synthesis and analysis of unit-variance
//                   coefficients: the largest error, and the peak memory
//                   over the input and output arrays
//   set-up B...     a transform's beginning alone (its checks, work arrays,
//                   weights and FFT plan) against the whole call
// Usage: transform_shapes [--rounds R] batch 512 8 | lengths 1009 1000 |
//        workers 2048 2 4 8 | forms 1024 | round-trip 8192 [W] | set-up 256 1024
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "sphgrid/transform/transform.h"
#include "timing.h"

namespace {

using Complex = std::complex<double>;

using sphgrid_bench::best_of_three;
using sphgrid_bench::median;

// Fills the coefficient arrays the measures transform. The seed is fixed, so two calls with the
// same B and maps give identical values and runs stay comparable. The maps lie one after another,
// each taking count entries.
std::vector<Complex> random_real_layout(int B, std::size_t maps) {
  const std::size_t count = sphgrid::real_coefficient_count(B);
  std::vector<Complex> alm(count * maps);
  std::mt19937_64 random(3);
  // Each part has variance 0.5, so a coefficient with both a real and an imaginary part has
  // variance 0.5 + 0.5 = 1.
  std::normal_distribution<double> normal(0.0, std::sqrt(0.5));
  for (std::size_t k = 0; k < alm.size(); ++k) {
    // The first B entries of every map are the order-zero ones, which must be real for a real map.
    // With B = 4, that is entries 0 to 3 of the first map and count to count + 3 of the second.
    const bool order_zero = k % count < static_cast<std::size_t>(B);
    // Braces evaluate their items left to right, so the real part is drawn first and the sequence
    // stays reproducible; an order-zero entry takes one draw, not two.
    alm[k] = {normal(random), order_zero ? 0.0 : normal(random)};
  }
  return alm;
}

// Ends the process with status 1 on the first error, so the measures need no error paths and no
// ratio is printed from a failed call. It also runs inside the timed lambdas, where success costs
// one test.
void check(std::error_code error) {
  if (error) {
    std::fprintf(stderr, "transform failed: %s\n", error.message().c_str());
    std::exit(1);
  }
}

// The sizes that belong to one B: count is the coefficients and cells the samples of a single map,
// so the arrays for K maps hold K times as many.
struct Case {
  int B;
  sphgrid::SamplingGrid grid;
  std::size_t count, cells;
};

Case make_case(int B) {
  // The casts come before the multiplication because 4 * B * B in a 32-bit int would overflow from
  // B = 23171.
  return {B, sphgrid::make_sampling_grid(B), sphgrid::real_coefficient_count(B),
          4 * static_cast<std::size_t>(B) * static_cast<std::size_t>(B)};
}

// Both ways use the same arrays and are timed within the same round. A printed ratio below 1 means
// that one call for K maps beats K calls.
void batch(int B, std::size_t K, int rounds) {
  const Case c = make_case(B);
  const std::vector<Complex> alm = random_real_layout(B, K);
  std::vector<double> maps(K * c.cells);
  std::vector<Complex> back(alm.size());
  const sphgrid::TransformOptions options;
  std::vector<double> synthesis, analysis;
  for (int round = 0; round < rounds; ++round) {
    const double one_call = best_of_three(
        [&] { check(sphgrid::synthesise_real(c.grid, options, K, alm.data(), alm.size(), maps.data(), maps.size())); });
    // Map k starts at k * count coefficients and k * cells samples, the layout the one call uses,
    // so both ways do the same work on the same data.
    const double singles = best_of_three([&] {
      for (std::size_t k = 0; k < K; ++k)
        check(sphgrid::synthesise_real(c.grid, options, 1, alm.data() + k * c.count, c.count, maps.data() + k * c.cells,
                                       c.cells));
    });
    // Reads the samples that the syntheses above left in maps, so this must come after them.
    const double one_analysis = best_of_three(
        [&] { check(sphgrid::analyse_real(c.grid, options, K, maps.data(), maps.size(), back.data(), back.size())); });
    const double single_analyses = best_of_three([&] {
      for (std::size_t k = 0; k < K; ++k)
        check(sphgrid::analyse_real(c.grid, options, 1, maps.data() + k * c.cells, c.cells, back.data() + k * c.count,
                                    c.count));
    });
    // Dividing within the round lets a slow spell of the machine weigh on both times and largely
    // cancel before the median is taken.
    synthesis.push_back(one_call / singles);
    analysis.push_back(one_analysis / single_analyses);
  }
  std::printf("B = %d, %zu maps in one call over %zu single calls: synthesis %.3f, analysis %.3f\n", B, K, K,
              median(synthesis), median(analysis));
}

// Times the pair as one unit: the result is the shortest of three totals, not the sum of two
// separate minima. The synthesis must run first, since it fills the map that the analysis reads.
double time_both(const Case& c, const std::vector<Complex>& alm, std::vector<double>& map, std::vector<Complex>& back,
                 const sphgrid::TransformOptions& options) {
  return best_of_three([&] {
    check(sphgrid::synthesise_real(c.grid, options, 1, alm.data(), c.count, map.data(), c.cells));
    check(sphgrid::analyse_real(c.grid, options, 1, map.data(), c.cells, back.data(), c.count));
  });
}

// Dividing by B^3 removes the difference in size. For 1009 against 1000 the cubes alone differ by
// a factor of about 1.027, which would otherwise look like a cost of the length.
void lengths(int B1, int B2, int rounds) {
  const Case a = make_case(B1), b = make_case(B2);
  const std::vector<Complex> alm_a = random_real_layout(B1, 1), alm_b = random_real_layout(B2, 1);
  std::vector<double> map_a(a.cells), map_b(b.cells);
  std::vector<Complex> back_a(a.count), back_b(b.count);
  std::vector<double> ratios;
  for (int round = 0; round < rounds; ++round) {
    // Per sample of the grid's B^3 work: time over B^3.
    const double ta = time_both(a, alm_a, map_a, back_a, {}) / std::pow(static_cast<double>(B1), 3);
    const double tb = time_both(b, alm_b, map_b, back_b, {}) / std::pow(static_cast<double>(B2), 3);
    ratios.push_back(ta / tb);
  }
  std::printf("synthesis + analysis per B^3: B = %d over B = %d: %.3f\n", B1, B2, median(ratios));
}

void workers(int B, const std::vector<int>& counts, int rounds) {
  const Case c = make_case(B);
  const std::vector<Complex> alm = random_real_layout(B, 1);
  std::vector<double> map(c.cells);
  std::vector<Complex> back(c.count);
  for (const int count : counts) {
    std::vector<double> speedups;
    // Declared outside the loop so that the last round's seconds can be printed. The speed-up is
    // the median over all rounds, so it need not equal the quotient of the two printed times.
    double one = 0, many = 0;
    for (int round = 0; round < rounds; ++round) {
      one = time_both(c, alm, map, back, {});
      many = time_both(c, alm, map, back, {-1, -1, count});
      speedups.push_back(one / many);
    }
    // Efficiency is this over the worker count: a speed-up of 3.2 with 4 workers gives 0.80.
    const double speedup = median(speedups);
    std::printf("B = %d, %d workers: synthesis + analysis %.4f s against %.4f s, speed-up %.2f, efficiency %.2f\n", B,
                count, many, one, speedup, speedup / count);
  }
}

void forms(int B, int rounds) {
  const Case c = make_case(B);
  const std::vector<Complex> alm = random_real_layout(B, 1);
  std::vector<double> map(c.cells);
  std::vector<Complex> back(c.count);
  const char* names[4];
  const int count = sphgrid::transform_kernel_forms(names, 4);
  // Takes the last name listed as the widest, so the comparison depends on the order in which
  // transform_kernel_forms fills names.
  const char* widest = names[count - 1];
  for (int k = 0; k < count; ++k) {
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
      // The chosen form stays in force for later calls, so it is set anew before each timing. In
      // the last pass the widest form meets itself, and its distance from 1 shows the noise.
      if (!sphgrid::use_transform_kernel_form(names[k])) return;
      const double form = time_both(c, alm, map, back, {});
      if (!sphgrid::use_transform_kernel_form(widest)) return;
      ratios.push_back(form / time_both(c, alm, map, back, {}));
    }
    std::printf("B = %d: the %s form takes %.3f of the %s form's time\n", B, names[k], median(ratios), widest);
  }
}

// The share of one call (real layout, one map, one worker) that its begin_*
// takes, alternating the two.
void set_up(const std::vector<int>& bands, int rounds) {
  for (const int B : bands) {
    const Case c = make_case(B);
    const std::vector<Complex> alm = random_real_layout(B, 1);
    std::vector<double> map(c.cells);
    std::vector<Complex> back(c.count);
    const sphgrid::TransformOptions options;
    // Untimed: it gives the analyses below a synthesised map to read.
    check(sphgrid::synthesise_real(c.grid, options, 1, alm.data(), c.count, map.data(), c.cells));
    std::vector<double> synthesis, analysis, begin_s, begin_a, whole_s, whole_a;
    for (int round = 0; round < rounds; ++round) {
      // The Transform is created and destroyed inside the lambda, so its construction and release
      // count towards the beginning's time.
      begin_s.push_back(best_of_three([&] {
        sphgrid::Transform t;
        check(sphgrid::begin_real_synthesis(t, c.grid, options, 1, alm.data(), c.count, map.data(), c.cells));
      }));
      whole_s.push_back(best_of_three(
          [&] { check(sphgrid::synthesise_real(c.grid, options, 1, alm.data(), c.count, map.data(), c.cells)); }));
      begin_a.push_back(best_of_three([&] {
        sphgrid::Transform t;
        check(sphgrid::begin_real_analysis(t, c.grid, options, 1, map.data(), c.cells, back.data(), c.count));
      }));
      whole_a.push_back(best_of_three(
          [&] { check(sphgrid::analyse_real(c.grid, options, 1, map.data(), c.cells, back.data(), c.count)); }));
      // The printed share is the median of these ratios, each from one round, and not the ratio of
      // the printed medians.
      synthesis.push_back(begin_s.back() / whole_s.back());
      analysis.push_back(begin_a.back() / whole_a.back());
    }
    std::printf("B = %d: the beginning takes %.3f of a synthesis (%.3f ms of %.3f ms), %.3f of an analysis "
                "(%.3f ms of %.3f ms)\n",
                B, median(synthesis), 1e3 * median(begin_s), 1e3 * median(whole_s), median(analysis),
                1e3 * median(begin_a), 1e3 * median(whole_a));
  }
}

// The highest resident size so far, in KiB on Linux. It never falls, so a difference of two
// readings shows only growth beyond the earlier peak.
long peak_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void round_trip(int B, int worker_count) {
  const Case c = make_case(B);
  const long before = peak_kib();
  const std::vector<Complex> alm = random_real_layout(B, 1);
  std::vector<double> map(c.cells);
  std::vector<Complex> back(c.count);
  // The arrays must be resident before their size is read below; a page first touched later would
  // be counted as the transforms' own memory.
  std::fill(map.begin(), map.end(), 0.0);
  std::fill(back.begin(), back.end(), Complex{});
  const long arrays = peak_kib() - before;
  const sphgrid::TransformOptions options{-1, -1, worker_count};
  const auto start = std::chrono::steady_clock::now();
  check(sphgrid::synthesise_real(c.grid, options, 1, alm.data(), c.count, map.data(), c.cells));
  const long after_synthesis = peak_kib() - before;
  check(sphgrid::analyse_real(c.grid, options, 1, map.data(), c.cells, back.data(), c.count));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // As the peak cannot fall, this covers both calls and is at least the synthesis figure. With
  // arrays at 1000 MiB and a later peak of 1100 MiB, the line prints +10.0 %.
  const long after_analysis = peak_kib() - before;
  double error = 0.0;
  for (std::size_t k = 0; k < c.count; ++k) error = std::max(error, std::abs(back[k] - alm[k]));
  std::printf("B = %d, %d workers: round trip error %.2e in %.2f s; peak over the three arrays' %ld MiB: "
              "synthesis +%.1f %%, analysis +%.1f %%\n",
              B, worker_count, error, seconds, arrays / 1024,
              100.0 * static_cast<double>(after_synthesis - arrays) / static_cast<double>(arrays),
              100.0 * static_cast<double>(after_analysis - arrays) / static_cast<double>(arrays));
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  int first = 1;
  // Recognised only as the first argument; the measure's name then moves to index 3.
  if (argc > 2 && std::strcmp(argv[1], "--rounds") == 0) {
    rounds = std::atoi(argv[2]);
    first = 3;
  }
  // Requires a name and at least one number, so numbers[0] exists in the branches below that do
  // not check the size. For "--rounds 7 forms 1024", argc is 5 and 5 - 3 = 2 passes.
  if (argc - first < 2) {
    std::fprintf(stderr, "usage: %s [--rounds R] batch B K | lengths B1 B2 | workers B W... | forms B | round-trip B [W] | "
                 "set-up B...\n",
                 argv[0]);
    return 2;
  }
  const std::string what = argv[first];
  std::vector<int> numbers;
  for (int k = first + 1; k < argc; ++k) numbers.push_back(std::atoi(argv[k]));
  if (what == "batch" && numbers.size() == 2) {
    batch(numbers[0], static_cast<std::size_t>(numbers[1]), rounds);
  } else if (what == "lengths" && numbers.size() == 2) {
    lengths(numbers[0], numbers[1], rounds);
  } else if (what == "workers" && numbers.size() >= 2) {
    // The first number is B and the rest are worker counts.
    workers(numbers[0], std::vector<int>(numbers.begin() + 1, numbers.end()), rounds);
  } else if (what == "forms") {
    forms(numbers[0], rounds);
  } else if (what == "set-up") {
    set_up(numbers, rounds);
  } else if (what == "round-trip") {
    // Runs once, whatever the rounds, with one worker unless a second number is given.
    round_trip(numbers[0], numbers.size() > 1 ? numbers[1] : 1);
  } else {
    std::fprintf(stderr, "unknown measure %s\n", what.c_str());
    return 2;
  }
  return 0;
}
