// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// sphgrid's real transforms beside libsharp's on the same grid: Fejer's
// first rule with 2B rings of 2B pixels from phi = 0, lmax = mmax = B - 1,
// healpy's coefficient layout. Both run in one process, alternating call by
// call; each call's time is the best of three, and each line gives the
// median over the rounds of sphgrid's time over libsharp's. The first
// round also checks that both compute the same transform.
//
// Usage: libsharp_compare [--threads T] [--rounds R] [B ...]
// T is sphgrid's worker count and libsharp's OpenMP thread count alike.
// libsharp comes from Debian: apt-get install libsharp-dev
#include <libsharp/sharp.h>
#include <libsharp/sharp_almhelpers.h>
#include <libsharp/sharp_geomhelpers.h>
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "sphgrid/transform/transform.h"
#include "timing.h"

namespace {

using Complex = std::complex<double>;

using sphgrid_bench::best_of_three;
using sphgrid_bench::median;

struct Sharp {
  sharp_geom_info* geometry = nullptr;
  sharp_alm_info* layout = nullptr;
};

Sharp make_sharp(int B) {
  Sharp s;
  sharp_make_fejer1_geom_info(2 * B, 2 * B, 0.0, 1, 2 * B, &s.geometry);
  sharp_make_triangular_alm_info(B - 1, B - 1, 1, &s.layout);
  return s;
}

void sharp_run(const Sharp& s, sharp_jobtype type, Complex* alm, double* map) {
  void* alms[1] = {alm};
  void* maps[1] = {map};
  sharp_execute(type, 0, alms, maps, s.geometry, s.layout, SHARP_DP, nullptr, nullptr);
}

double largest_difference(const Complex* a, const Complex* b, std::size_t count) {
  double most = 0.0;
  for (std::size_t k = 0; k < count; ++k) most = std::max(most, std::abs(a[k] - b[k]));
  return most;
}

void compare(int B, int threads, int rounds) {
  const sphgrid::SamplingGrid grid = sphgrid::make_sampling_grid(B);
  const std::size_t count = sphgrid::real_coefficient_count(B);
  const std::size_t cells = 4 * static_cast<std::size_t>(B) * static_cast<std::size_t>(B);
  std::vector<Complex> alm(count), ours_alm(count), their_alm(count);
  std::mt19937_64 random(7);
  std::normal_distribution<double> normal(0.0, std::sqrt(0.5));  // unit variance for the complex a_lm
  for (std::size_t k = 0; k < count; ++k) alm[k] = {normal(random), k < static_cast<std::size_t>(B) ? 0.0 : normal(random)};
  std::vector<double> ours_map(cells), their_map(cells);
  const Sharp sharp = make_sharp(B);
  sphgrid::TransformOptions options;
  options.workers = threads;
  omp_set_num_threads(threads);

  std::vector<double> synthesis_ratio, analysis_ratio, ours_s, theirs_s, ours_a, theirs_a;
  for (int round = 0; round < rounds; ++round) {
    const double os = best_of_three([&] {
      if (sphgrid::synthesise_real(grid, options, 1, alm.data(), count, ours_map.data(), cells)) std::abort();
    });
    const double ts = best_of_three([&] { sharp_run(sharp, SHARP_ALM2MAP, alm.data(), their_map.data()); });
    const double oa = best_of_three([&] {
      if (sphgrid::analyse_real(grid, options, 1, ours_map.data(), cells, ours_alm.data(), count)) std::abort();
    });
    const double ta = best_of_three([&] { sharp_run(sharp, SHARP_MAP2ALM, their_alm.data(), their_map.data()); });
    if (round == 0) {
      double map_difference = 0.0;
      for (std::size_t k = 0; k < cells; ++k) map_difference = std::max(map_difference, std::fabs(ours_map[k] - their_map[k]));
      std::printf("B = %d: maps differ by %.1e; round trip error sphgrid %.1e, libsharp %.1e\n", B, map_difference,
                  largest_difference(ours_alm.data(), alm.data(), count),
                  largest_difference(their_alm.data(), alm.data(), count));
    }
    ours_s.push_back(os);
    theirs_s.push_back(ts);
    ours_a.push_back(oa);
    theirs_a.push_back(ta);
    synthesis_ratio.push_back(os / ts);
    analysis_ratio.push_back(oa / ta);
  }
  std::printf("B = %5d  threads %2d  synthesis %8.4f s vs %8.4f s  ratio %.3f   analysis %8.4f s vs %8.4f s  ratio %.3f\n",
              B, threads, median(ours_s), median(theirs_s), median(synthesis_ratio), median(ours_a), median(theirs_a),
              median(analysis_ratio));
  std::fflush(stdout);
  sharp_destroy_alm_info(sharp.layout);
  sharp_destroy_geom_info(sharp.geometry);
}

}  // namespace

int main(int argc, char** argv) {
  int threads = 1;
  int rounds = 5;
  std::vector<int> band_limits;
  for (int k = 1; k < argc; ++k) {
    if (std::strcmp(argv[k], "--threads") == 0 && k + 1 < argc) {
      threads = std::atoi(argv[++k]);
    } else if (std::strcmp(argv[k], "--rounds") == 0 && k + 1 < argc) {
      rounds = std::atoi(argv[++k]);
    } else {
      band_limits.push_back(std::atoi(argv[k]));
    }
  }
  if (band_limits.empty()) band_limits = {256, 1024, 2048};
  std::printf("sphgrid over libsharp, medians of %d rounds of best-of-3 calls (below 1: sphgrid faster)\n", rounds);
  for (const int B : band_limits) compare(B, threads, rounds);
  return 0;
}
