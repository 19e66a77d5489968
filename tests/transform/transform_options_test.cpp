// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The transforms' options: worker counts that change no bit, lmax and mmax
// apart from B (synthesis past B - 1 folding as the azimuths alias),
// batches of maps, the pinned kernel forms, the exact nodes, and the error
// values each refusal gives.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sphgrid/transform/spin.h"
#include "sphgrid/transform/transform.h"

namespace sphgrid {
namespace {

using Complex = std::complex<double>;

// A grid and the degrees and orders its coefficients cover.
struct GridShape {
  std::int32_t B;
  std::int32_t lmax;
  std::int32_t mmax;
};

std::size_t cells_of(std::int32_t B) { return 4 * static_cast<std::size_t>(B) * static_cast<std::size_t>(B); }

std::size_t layout_count(bool real, std::int32_t lmax, std::int32_t mmax) {
  return real ? real_layout_count(lmax, mmax) : complex_layout_count(lmax);
}

// Unit-variance coefficients for the layout; orders above mmax are zero in
// the complex one, and the real one's a_l0 are real.
std::vector<Complex> random_layout(bool real, std::int32_t lmax, std::int32_t mmax, std::uint32_t seed) {
  std::mt19937_64 engine(seed);
  std::normal_distribution<double> normal(0.0, std::sqrt(0.5));
  std::vector<Complex> alm(layout_count(real, lmax, mmax));
  for (std::int32_t l = 0; l <= lmax; ++l) {
    for (std::int32_t m = real ? 0 : -l; m <= l; ++m) {
      const std::size_t i = real ? real_layout_index(lmax, l, m) : complex_coefficient_index(l, m);
      if (std::abs(m) > mmax) continue;
      alm[i] = {normal(engine), (real && m == 0) ? 0.0 : normal(engine)};
    }
  }
  return alm;
}

// The sample values of either kind, as doubles, for bitwise comparison.
struct Outputs {
  std::vector<double> real_values;
  std::vector<Complex> complex_values;
  std::vector<Complex> alm;
};

// Synthesis of alm, then analysis of what it gave, with these options.
Outputs run_both(std::int32_t B, bool real, const TransformOptions& options, std::size_t maps,
             const std::vector<Complex>& alm) {
  const SamplingGrid grid = make_sampling_grid(B);
  Outputs run;
  run.alm.assign(alm.size(), Complex{});
  if (real) {
    run.real_values.assign(maps * cells_of(B), 0.0);
    EXPECT_FALSE(synthesise_real(grid, options, maps, alm.data(), alm.size(), run.real_values.data(),
                                 run.real_values.size()));
    if (options.lmax < B) {
      EXPECT_FALSE(analyse_real(grid, options, maps, run.real_values.data(), run.real_values.size(), run.alm.data(),
                                run.alm.size()));
    }
  } else {
    run.complex_values.assign(maps * cells_of(B), Complex{});
    EXPECT_FALSE(synthesise(grid, options, maps, alm.data(), alm.size(), run.complex_values.data(),
                            run.complex_values.size()));
    if (options.lmax < B) {
      EXPECT_FALSE(analyse(grid, options, maps, run.complex_values.data(), run.complex_values.size(), run.alm.data(),
                           run.alm.size()));
    }
  }
  return run;
}

// The first place two arrays differ in their bits, or -1.
template <class T>
long first_bit_difference(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.size() != b.size()) return 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::memcmp(&a[i], &b[i], sizeof(T)) != 0) return static_cast<long>(i);
  return -1;
}

double largest_difference(const std::vector<Complex>& a, const std::vector<Complex>& b) {
  double most = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) most = std::max(most, std::abs(a[i] - b[i]));
  return most;
}

// Every worker count gives the same bits, in both directions and layouts,
// on a length that goes through Bluestein's chirp (N = 202) and one that
// does not, with a batch and with lmax, mmax below B - 1.
TEST(TransformWorkers, EveryCountGivesTheSameBits) {
  const struct {
    GridShape shape;
    std::size_t maps;
  } batches[] = {{{101, -1, -1}, 1}, {{64, 40, 17}, 3}, {{48, -1, -1}, 2}};
  for (const auto& batch : batches) {
    const GridShape& c = batch.shape;
    for (const bool real : {true, false}) {
      const std::int32_t lmax = c.lmax < 0 ? c.B - 1 : c.lmax;
      const std::int32_t mmax = c.mmax < 0 ? lmax : c.mmax;
      std::vector<Complex> alm;
      for (std::size_t map = 0; map < batch.maps; ++map) {
        const std::vector<Complex> one = random_layout(real, lmax, mmax, static_cast<std::uint32_t>(5 + map));
        alm.insert(alm.end(), one.begin(), one.end());
      }
      TransformOptions options{c.lmax, c.mmax, 1};
      const Outputs once = run_both(c.B, real, options, batch.maps, alm);
      for (const std::int32_t workers : {2, 3, 7}) {
        options.workers = workers;
        const Outputs shared = run_both(c.B, real, options, batch.maps, alm);
        const std::string where = "B = " + std::to_string(c.B) + (real ? " real" : " complex") +
                                  ", workers = " + std::to_string(workers) + ": first difference at ";
        ASSERT_EQ(first_bit_difference(shared.real_values, once.real_values), -1) << where << "(real samples)";
        ASSERT_EQ(first_bit_difference(shared.complex_values, once.complex_values), -1) << where << "(samples)";
        ASSERT_EQ(first_bit_difference(shared.alm, once.alm), -1) << where << "(coefficients)";
      }
    }
  }
}

// Coefficients of lmax and mmax below B - 1 give the samples the full
// layout gives with the rest zero, and come back from the analysis.
TEST(TransformDegrees, SmallerLayoutsAreTheFullOneWithZeros) {
  const GridShape cases[] = {{32, 10, 10}, {32, 10, 3}, {33, 0, 0}, {40, 39, 5}, {17, 16, 16}};
  for (const auto& c : cases) {
    for (const bool real : {true, false}) {
      const std::vector<Complex> small = random_layout(real, c.lmax, c.mmax, 9);
      std::vector<Complex> full(layout_count(real, c.B - 1, c.B - 1));
      for (std::int32_t l = 0; l <= c.lmax; ++l) {
        for (std::int32_t m = real ? 0 : -std::min(l, c.mmax); m <= std::min(l, c.mmax); ++m) {
          const std::size_t from = real ? real_layout_index(c.lmax, l, m) : complex_coefficient_index(l, m);
          const std::size_t to = real ? real_layout_index(c.B - 1, l, m) : complex_coefficient_index(l, m);
          full[to] = small[from];
        }
      }
      const Outputs reference = run_both(c.B, real, TransformOptions{}, 1, full);
      const Outputs run = run_both(c.B, real, TransformOptions{c.lmax, c.mmax, 1}, 1, small);
      const std::string where = "B = " + std::to_string(c.B) + " lmax = " + std::to_string(c.lmax) +
                                " mmax = " + std::to_string(c.mmax) + (real ? " real" : " complex");
      for (std::size_t i = 0; i < run.real_values.size(); ++i)
        ASSERT_NEAR(run.real_values[i], reference.real_values[i], 1e-13) << where << ", sample " << i;
      for (std::size_t i = 0; i < run.complex_values.size(); ++i)
        ASSERT_NEAR(std::abs(run.complex_values[i] - reference.complex_values[i]), 0.0, 1e-13)
            << where << ", sample " << i;
      EXPECT_LT(largest_difference(run.alm, small), 1e-13) << where << ": the round trip";
    }
  }
}

// A complex analysis with mmax < lmax writes every entry of its layout:
// the orders above mmax are zero, whatever the caller's buffer held.
TEST(TransformDegrees, ComplexAnalysisWritesZerosAboveMmax) {
  const std::int32_t B = 8, lmax = 5, mmax = 2;
  const SamplingGrid grid = make_sampling_grid(B);
  std::mt19937_64 random(33);
  std::normal_distribution<double> normal;
  std::vector<Complex> values(cells_of(B));
  for (Complex& v : values) v = {normal(random), normal(random)};
  const Complex sentinel{7.0, 7.0};
  for (const std::int32_t spin : {-1, 0, 2}) {  // -1: the scalar transform
    const std::string which = spin < 0 ? "scalar" : "spin " + std::to_string(spin);
    std::vector<Complex> alm(complex_layout_count(lmax), sentinel);
    const TransformOptions options{lmax, mmax, 1};
    const std::error_code error =
        spin < 0 ? analyse(grid, options, 1, values.data(), values.size(), alm.data(), alm.size())
                 : complex_spin_analyse(grid, spin, options, values.data(), values.size(), alm.data(), alm.size());
    ASSERT_FALSE(error) << which << ": " << error.message();
    for (std::int32_t l = 0; l <= lmax; ++l) {
      for (std::int32_t m = -l; m <= l; ++m) {
        const Complex a = alm[complex_coefficient_index(l, m)];
        if (std::abs(m) > mmax) {
          ASSERT_EQ(a, Complex{}) << which << ": l = " << l << ", m = " << m << " above mmax holds " << a;
        } else {
          ASSERT_NE(a, sentinel) << which << ": l = " << l << ", m = " << m << " was not written";
        }
      }
    }
  }
}

// Sum over l, m of a_lm Y_lm(theta, phi) straight from the definition.
Complex direct_sum(const std::vector<Complex>& alm, bool real, std::int32_t lmax, std::int32_t mmax, double theta,
                   double phi) {
  Complex total{};
  std::vector<double> p(static_cast<std::size_t>(lmax) + 1);
  for (std::int32_t m = 0; m <= mmax; ++m) {
    EXPECT_FALSE(normalised_legendre(lmax, m, std::cos(theta), p.data(), p.size()));
    const Complex e = std::polar(1.0, m * phi);
    for (std::int32_t l = m; l <= lmax; ++l) {
      const double y = p[static_cast<std::size_t>(l - m)];
      if (real) {
        const Complex a = alm[real_layout_index(lmax, l, m)];
        total += m == 0 ? Complex{a.real() * y, 0.0} : Complex{2 * (a * e).real() * y, 0.0};
      } else {
        total += alm[complex_coefficient_index(l, m)] * y * e;
        // Y_l,-m = (-1)^m conj(Y_lm).
        if (m > 0) total += alm[complex_coefficient_index(l, -m)] * ((m & 1) ? -y : y) * std::conj(e);
      }
    }
  }
  return total;
}

// Synthesis takes degrees and orders past B - 1: orders fold onto the N
// azimuths (including the Nyquist one, m = B), and the samples are still
// the sum of the harmonics.
TEST(TransformDegrees, SynthesisPastTheBandLimitIsTheDirectSum) {
  const GridShape cases[] = {{4, 9, 9}, {3, 13, 7}, {5, 12, 4}, {4, 8, 3}};
  for (const auto& c : cases) {
    const SamplingGrid grid = make_sampling_grid(c.B);
    double theta[64], phi[64];
    ASSERT_FALSE(exact_nodes(c.B, theta, 64, phi, 64));
    for (const bool real : {true, false}) {
      const std::vector<Complex> alm = random_layout(real, c.lmax, c.mmax, 21);
      const TransformOptions options{c.lmax, c.mmax, 2};
      const std::size_t N = static_cast<std::size_t>(grid.N);
      std::vector<double> real_values(N * N, -1.0);
      std::vector<Complex> complex_values(N * N, Complex{-1.0, -1.0});
      if (real) {
        ASSERT_FALSE(synthesise_real(grid, options, 1, alm.data(), alm.size(), real_values.data(), real_values.size()));
      } else {
        ASSERT_FALSE(synthesise(grid, options, 1, alm.data(), alm.size(), complex_values.data(), complex_values.size()));
      }
      for (std::size_t i = 0; i < N; ++i) {
        for (std::size_t j = 0; j < N; ++j) {
          const Complex expected = direct_sum(alm, real, c.lmax, c.mmax, theta[i], phi[j]);
          const Complex got = real ? Complex{real_values[i * N + j], 0.0} : complex_values[i * N + j];
          ASSERT_LT(std::abs(got - expected), 1e-12)
              << "B = " << c.B << " lmax = " << c.lmax << " mmax = " << c.mmax << (real ? " real" : " complex")
              << ", row " << i << " column " << j << ": " << got << " against " << expected;
        }
      }
    }
  }
}

// A batch of maps (B = 40, lmax 30, mmax 25) against each map alone: both
// directions within 1e-14, the first difference named.
void expect_each_map_alone(bool real, std::size_t maps, std::uint32_t seed, const std::string& label) {
  const std::int32_t B = 40;
  const TransformOptions options{30, 25, 1};
  std::vector<Complex> all;
  std::vector<Outputs> alone;
  for (std::size_t map = 0; map < maps; ++map) {
    const std::vector<Complex> one = random_layout(real, 30, 25, seed + static_cast<std::uint32_t>(map));
    all.insert(all.end(), one.begin(), one.end());
    alone.push_back(run_both(B, real, options, 1, one));
  }
  const Outputs batch = run_both(B, real, options, maps, all);
  const std::size_t cells = cells_of(B);
  const std::size_t count = layout_count(real, 30, 25);
  for (std::size_t map = 0; map < maps; ++map) {
    const std::string where = label + ": " + std::to_string(maps) + " maps" + (real ? " real" : " complex") +
                              ", map " + std::to_string(map);
    for (std::size_t i = 0; i < cells; ++i) {
      const Complex got = real ? Complex{batch.real_values[map * cells + i], 0.0} : batch.complex_values[map * cells + i];
      const Complex expected = real ? Complex{alone[map].real_values[i], 0.0} : alone[map].complex_values[i];
      ASSERT_LT(std::abs(got - expected), 1e-14) << where << ", sample " << i;
    }
    for (std::size_t i = 0; i < count; ++i)
      ASSERT_LT(std::abs(batch.alm[map * count + i] - alone[map].alm[i]), 1e-14) << where << ", coefficient " << i;
  }
}

// A batch of maps gives what each map gives alone.
TEST(TransformBatches, EachMapIsItsOwnTransform) {
  for (const std::size_t maps : {2u, 3u, 5u, 8u}) {
    for (const bool real : {true, false}) expect_each_map_alone(real, maps, 100, "the widest form");
  }
}

// Each refusal has its own value, still equal to invalid_argument as
// callers have always tested, and nothing is written.
TEST(TransformErrors, EachRefusalHasItsValue) {
  const std::int32_t B = 8;
  const SamplingGrid grid = make_sampling_grid(B);
  const std::size_t cells = cells_of(B);
  std::vector<Complex> alm(real_layout_count(B - 1, B - 1) * 2, 0.5);
  std::vector<double> values(cells * 2, 0.25);
  SamplingGrid lying = grid;
  lying.N = 10;
  const std::size_t count = real_layout_count(B - 1, B - 1);
  const struct {
    const char* what;
    SamplingGrid grid;
    TransformOptions options;
    std::size_t maps;
    bool analysis;
    const void* in;
    std::size_t in_count;
    void* out;
    std::size_t out_count;
    errc expected;
  } cases[] = {
      {"B above the limit", make_sampling_grid(kMaxTransformBandLimit + 1), {}, 1, true, values.data(), cells,
       alm.data(), count, errc::band_limit_too_large},
      {"B = 0", make_sampling_grid(0), {}, 1, false, alm.data(), count, values.data(), cells, errc::not_a_grid},
      {"N not 2B", lying, {}, 1, false, alm.data(), count, values.data(), cells, errc::not_a_grid},
      {"analysis past B - 1", grid, {B, -1, 1}, 1, true, values.data(), cells, alm.data(), count * 2,
       errc::degree_out_of_range},
      {"mmax above lmax", grid, {4, 5, 1}, 1, false, alm.data(), count, values.data(), cells,
       errc::degree_out_of_range},
      {"lmax past the largest degree", grid, {kMaxTransformDegree + 1, 0, 1}, 1, false, alm.data(), count,
       values.data(), cells, errc::degree_out_of_range},
      {"coefficients too few", grid, {}, 1, false, alm.data(), count - 1, values.data(), cells, errc::bad_size},
      {"samples too few", grid, {}, 1, true, values.data(), cells - 1, alm.data(), count, errc::bad_size},
      {"a batch longer than the arrays", grid, {}, 3, true, values.data(), cells * 2, alm.data(), count * 2,
       errc::bad_size},
      {"no maps", grid, {}, 0, true, values.data(), cells, alm.data(), count, errc::bad_size},
      {"no input", grid, {}, 1, true, nullptr, cells, alm.data(), count, errc::null_argument},
      {"no output", grid, {}, 1, false, alm.data(), count, nullptr, cells, errc::null_argument},
      {"overlapping", grid, {}, 1, true, values.data(), cells, reinterpret_cast<Complex*>(values.data() + 8), count,
       errc::arrays_overlap},
  };
  for (const auto& c : cases) {
    Transform transform;
    std::error_code error;
    if (c.analysis) {
      error = begin_real_analysis(transform, c.grid, c.options, c.maps, static_cast<const double*>(c.in), c.in_count,
                                  static_cast<Complex*>(c.out), c.out_count);
    } else {
      error = begin_real_synthesis(transform, c.grid, c.options, c.maps, static_cast<const Complex*>(c.in),
                                   c.in_count, static_cast<double*>(c.out), c.out_count);
    }
    EXPECT_EQ(error, c.expected) << c.what << ": " << error.message();
    EXPECT_EQ(error, std::errc::invalid_argument) << c.what;
    EXPECT_EQ(transform_step(transform), errc::not_started) << c.what;
  }
  EXPECT_TRUE(std::all_of(alm.begin(), alm.end(), [](Complex a) { return a == 0.5; }));
  EXPECT_TRUE(std::all_of(values.begin(), values.end(), [](double v) { return v == 0.25; }));
  values[5] = std::nan("");
  EXPECT_EQ(analyse_real(grid, TransformOptions{}, 1, values.data(), cells, alm.data(), count), errc::not_finite);
  // Step by step, an analysis meets the NaN in a row step, before it writes
  // anything, and is over.
  for (const std::int32_t workers : {1, 3}) {
    Transform transform;
    ASSERT_FALSE(begin_real_analysis(transform, grid, TransformOptions{-1, -1, workers}, 2, values.data(), cells * 2,
                                     alm.data(), count * 2));
    std::error_code error;
    while (!error && !transform_done(transform)) error = transform_step(transform);
    EXPECT_EQ(error, errc::not_finite) << workers << " workers";
    EXPECT_EQ(transform_step(transform), errc::not_started);
    EXPECT_TRUE(std::all_of(alm.begin(), alm.end(), [](Complex a) { return a == 0.5; }));
  }
}

// exact_nodes gives the transforms' own angles, and refuses what it cannot fill.
TEST(TransformNodes, ExactNodesAreTheExactAngles) {
  // Each angle is the double nearest the exact one: here from a 113-bit
  // value, whose own error is far below any double's half unit. A long
  // double's product and quotient rounded again miss it at B = 1024
  // (theta[72] and phi[145 * 2^k]), so the table has B up to 8192.
#if defined(__SIZEOF_FLOAT128__)
  // pi to 160 bits as three doubles, summed exactly enough in 113.
  const __float128 pi = static_cast<__float128>(0x1.921fb54442d18p+1) + static_cast<__float128>(0x1.1a62633145c07p-53) +
                        static_cast<__float128>(-0x1.f1976b7ed8fbcp-109);
  for (const std::int32_t B : {1, 2, 7, 256, 1024, 4096, 8192}) {
    const auto N = static_cast<std::size_t>(2 * B);
    std::vector<double> theta(N), phi(N);
    ASSERT_FALSE(exact_nodes(B, theta.data(), N, phi.data(), N));
    for (std::size_t i = 0; i < N; ++i) {
      const __float128 exact = pi * static_cast<__float128>(2 * i + 1) / static_cast<__float128>(4 * B);
      ASSERT_EQ(theta[i], static_cast<double>(exact)) << "B = " << B << ", row " << i;
      const __float128 azimuth = pi * static_cast<__float128>(i) / static_cast<__float128>(B);
      ASSERT_EQ(phi[i], static_cast<double>(azimuth)) << "B = " << B << ", column " << i;
    }
    // The rows mirror, each side rounded on its own: their sum is pi within a unit.
    EXPECT_LE(std::fabs(theta.front() + theta.back() - std::numbers::pi), 0x1p-51) << "B = " << B << ": the rows mirror";
  }
#else
  GTEST_SKIP() << "this compiler has no 113-bit floating type to compute the exact angles with";
#endif
  double theta[8], phi[8];
  EXPECT_EQ(exact_nodes(4, theta, 7, phi, 8), errc::bad_size);
  EXPECT_EQ(exact_nodes(4, theta, 8, nullptr, 8), errc::null_argument);
  EXPECT_EQ(exact_nodes(0, theta, 8, phi, 8), errc::not_a_grid);
  EXPECT_EQ(exact_nodes(kMaxTransformBandLimit + 1, theta, 8, phi, 8), errc::band_limit_too_large);
}

// Each kernel form, pinned in turn, gives the widest form's result; a form
// this processor cannot run is skipped with the reason.
class TransformKernelForm : public testing::TestWithParam<const char*> {
 protected:
  void TearDown() override { EXPECT_TRUE(use_transform_kernel_form(nullptr)); }
};

TEST_P(TransformKernelForm, GivesTheSameTransform) {
  const char* name = GetParam();
  const char* forms[4];
  const int count = transform_kernel_forms(forms, 4);
  ASSERT_GE(count, 1);
  bool runs = false;
  for (int k = 0; k < count; ++k) runs = runs || std::strcmp(forms[k], name) == 0;
  if (!runs) {
    ASSERT_FALSE(use_transform_kernel_form(name));
    GTEST_SKIP() << "the " << name << " form is not built here or this processor cannot run it";
  }
  const std::int32_t B = 70;
  const std::vector<Complex> alm = random_layout(true, B - 1, B - 1, 4);
  const Outputs widest = run_both(B, true, TransformOptions{}, 4, [&] {
    std::vector<Complex> four;
    for (int k = 0; k < 4; ++k) four.insert(four.end(), alm.begin(), alm.end());
    return four;
  }());
  ASSERT_TRUE(use_transform_kernel_form(name));
  ASSERT_STREQ(transform_kernel_form(), name);
  std::printf("kernel form %s runs here\n", name);
  std::vector<Complex> four;
  for (int k = 0; k < 4; ++k) four.insert(four.end(), alm.begin(), alm.end());
  const Outputs pinned = run_both(B, true, TransformOptions{}, 4, four);
  for (std::size_t i = 0; i < pinned.real_values.size(); ++i)
    ASSERT_NEAR(pinned.real_values[i], widest.real_values[i], 1e-12) << name << ", sample " << i;
  EXPECT_LT(largest_difference(pinned.alm, widest.alm), 1e-13) << name;
  EXPECT_LT(largest_difference(std::vector<Complex>(pinned.alm.begin(), pinned.alm.begin() + static_cast<long>(alm.size())), alm), 1e-13)
      << name << ": the round trip";
}

// Fifteen maps share their recurrences in groups of 8, 4, 2 and 1 (a
// complex map's m and -m are two sides): under each form every map of the
// batch gives what it gives alone.
TEST_P(TransformKernelForm, EachMapOfEveryGroupIsItsOwnTransform) {
  const char* name = GetParam();
  if (!use_transform_kernel_form(name)) GTEST_SKIP() << "the " << name << " form is not built here or this processor cannot run it";
  for (const bool real : {true, false}) expect_each_map_alone(real, 15, 200, name);
}

INSTANTIATE_TEST_SUITE_P(Forms, TransformKernelForm, testing::Values("generic", "avx2", "avx512"),
                         [](const testing::TestParamInfo<const char*>& form) { return std::string(form.param); });

}  // namespace
}  // namespace sphgrid
