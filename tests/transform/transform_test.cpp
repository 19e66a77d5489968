// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The spherical-harmonic transforms: round trips, known functions, the
// quadrature for other input, every kernel set alike, and refusals.
#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <numbers>
#include <random>
#include <type_traits>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "sphgrid/transform/transform.h"
#include "support/address_space.h"
#include "support/random_complex.h"
#include "transform/kernel_set.h"
#include "transform/recurrence.h"

namespace sphgrid {
namespace {

using Complex = std::complex<double>;

// The exact polar angle of row i and its cosine, as the transforms take them.
long double exact_theta(std::int32_t B, std::int32_t i) {
  // With B = 2 the four rows lie at pi/8, 3pi/8, 5pi/8 and 7pi/8, so no row falls on a pole and
  // the rows mirror each other about the equator.
  return std::numbers::pi_v<long double> * (2 * i + 1) / (4.0L * B);
}

// Unit-variance coefficients; in the real layout a_l0 is real.
std::vector<Complex> random_coefficients(std::int32_t B, bool real, std::uint32_t seed) {
  std::vector<Complex> alm = random_complex(real ? real_coefficient_count(B) : complex_coefficient_count(B), seed);
  if (real)
    for (std::int32_t l = 0; l < B; ++l) alm[real_coefficient_index(B, l, 0)].imag(0.0);
  return alm;
}

// The length of a sets the range, so b must be at least as long; empty input gives 0.
double max_difference(const std::vector<Complex>& a, const std::vector<Complex>& b) {
  double worst = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

// Checks here are EXPECT, not ASSERT: a fatal gtest assertion returns void and cannot stand in a
// function that returns a value. After a failure the test goes on and compares whatever is in
// back.
std::vector<Complex> round_trip(std::int32_t B, bool real, const std::vector<Complex>& alm) {
  const SamplingGrid grid = make_sampling_grid(B);
  // Each factor is widened before the multiplication, so the cell count is formed in size_t and
  // not in 32 bits.
  const std::size_t cells = static_cast<std::size_t>(grid.N) * static_cast<std::size_t>(grid.N);
  std::vector<Complex> back(alm.size());
  if (real) {
    std::vector<double> values(cells);
    EXPECT_FALSE(synthesise_real(grid, alm.data(), alm.size(), values.data(), values.size()));
    EXPECT_FALSE(analyse_real(grid, values.data(), values.size(), back.data(), back.size()));
  } else {
    std::vector<Complex> values(cells);
    EXPECT_FALSE(synthesise(grid, alm.data(), alm.size(), values.data(), values.size()));
    EXPECT_FALSE(analyse(grid, values.data(), values.size(), back.data(), back.size()));
  }
  return back;
}

// Smooth lengths, lengths with a prime factor of 7 and above (N = 14, 22, 2 * 127), odd and even B.
TEST(Transform, RoundTripRecoversRandomCoefficients) {
  // B = 1 is the smallest case, a_00 alone on a 2 x 2 grid; B = 256 gives N = 512, a pure power of
  // two.
  for (std::int32_t B : {1, 2, 3, 7, 11, 16, 17, 127, 256}) {
    for (bool real : {false, true}) {
      const std::vector<Complex> alm = random_coefficients(B, real, static_cast<std::uint32_t>(B));
      EXPECT_LE(max_difference(round_trip(B, real, alm), alm), 1e-12) << "B = " << B << (real ? " real" : " complex");
    }
  }
}

// The samples must number 2B x 2B. Like round_trip, it records a refusal without stopping, and the
// coefficients then keep whatever the call left in them.
std::vector<Complex> analyse_samples(std::int32_t B, const std::vector<Complex>& values) {
  std::vector<Complex> alm(complex_coefficient_count(B));
  EXPECT_FALSE(analyse(make_sampling_grid(B), values.data(), values.size(), alm.data(), alm.size()));
  return alm;
}

// The largest |a_lm| other than at index skip, and where it is.
std::pair<double, std::size_t> largest_elsewhere(const std::vector<Complex>& alm, std::size_t skip) {
  // The comparison is strict, so the first of equal maxima is kept. If every other coefficient is
  // zero the result is {0, 0}, and the index then means nothing.
  std::pair<double, std::size_t> worst{0.0, 0};
  for (std::size_t i = 0; i < alm.size(); ++i)
    if (i != skip && std::abs(alm[i]) > worst.first) worst = {std::abs(alm[i]), i};
  return worst;
}

// Y_10 = sqrt(3 / (4 pi)) cos theta, so cos theta is sqrt(4 pi / 3) Y_10, about 2.0467 times the
// harmonic. Degree 1 needs B >= 2, which is why the list of band limits starts there.
TEST(Transform, CosThetaIsOnlyA10) {
  for (std::int32_t B : {2, 7, 64}) {
    const std::int32_t N = 2 * B;
    std::vector<Complex> values(static_cast<std::size_t>(N) * static_cast<std::size_t>(N));
    std::vector<double> real_values(values.size());
    for (std::int32_t i = 0; i < N; ++i)
      for (std::int32_t j = 0; j < N; ++j) {
        // The value does not depend on j, so anything found at m != 0 comes from the transform and
        // not from the input.
        const auto z = static_cast<double>(std::cos(exact_theta(B, i)));
        values[static_cast<std::size_t>(i * N + j)] = z;
        real_values[static_cast<std::size_t>(i * N + j)] = z;
      }
    const std::vector<Complex> alm = analyse_samples(B, values);
    // The complex layout puts (1, 0) at 1 + 1 + 0 = 2, while the real layout used further down
    // puts it at index 1.
    const std::size_t at = complex_coefficient_index(1, 0);
    EXPECT_NEAR(alm[at].real(), std::sqrt(4 * std::numbers::pi / 3), 1e-14) << "B = " << B;
    EXPECT_NEAR(alm[at].imag(), 0.0, 1e-14);
    const auto [elsewhere, where] = largest_elsewhere(alm, at);
    EXPECT_LE(elsewhere, 1e-14) << "B = " << B << ", at index " << where;
    std::vector<Complex> real_alm(real_coefficient_count(B));
    ASSERT_FALSE(analyse_real(make_sampling_grid(B), real_values.data(), real_values.size(), real_alm.data(),
                              real_alm.size()));
    // For m = 0 both layouts hold the same number, so the real path is compared with the complex
    // result directly. Taking the modulus also catches a stray imaginary part.
    EXPECT_NEAR(std::abs(real_alm[real_coefficient_index(B, 1, 0)] - alm[at]), 0.0, 1e-14);
  }
}

// One Y_lm synthesised and analysed: its unit coefficient and nothing else,
// for low and top degrees, m = 0, +-l and in between, scaled starts included.
TEST(Transform, SingleHarmonicGivesItsUnitCoefficient) {
  // The top orders at B = 300 need scaled starts: in the first row sin theta is about 0.0026, and
  // its 299th power is near 1e-772, far below the double range. With B = 64, (63, 63) is the last
  // index, 4095, and (63, -63) is 3969.
  const struct {
    std::int32_t B, l, m;
  } cases[] = {{1, 0, 0}, {5, 4, -4}, {7, 6, 3}, {64, 63, 63}, {64, 63, -63}, {64, 40, -1},
               {300, 299, 0}, {300, 299, 150}, {300, 299, -299}, {300, 200, 199}};
  for (const auto& c : cases) {
    const SamplingGrid grid = make_sampling_grid(c.B);
    std::vector<Complex> alm(complex_coefficient_count(c.B));
    const std::size_t at = complex_coefficient_index(c.l, c.m);
    // The other coefficients stay at the zero the vector was built with, so the samples are
    // exactly one harmonic.
    alm[at] = 1.0;
    std::vector<Complex> values(static_cast<std::size_t>(grid.N) * static_cast<std::size_t>(grid.N));
    ASSERT_FALSE(synthesise(grid, alm.data(), alm.size(), values.data(), values.size()));
    const std::vector<Complex> back = analyse_samples(c.B, values);
    EXPECT_LE(std::abs(back[at] - 1.0), 1e-13) << "l = " << c.l << ", m = " << c.m;
    const auto [elsewhere, where] = largest_elsewhere(back, at);
    EXPECT_LE(elsewhere, 1e-13) << "l = " << c.l << ", m = " << c.m << ": index " << where;
  }
}

// Synthesis puts Pbar_lm(cos theta_i) e^(i m phi_j) into the samples: its
// column j = 0 against normalised_legendre, and a quarter turn later i^m.
TEST(Transform, SynthesisSamplesTheHarmonic) {
  // N = 400 is divisible by 4, which the quarter-turn check needs: column 100 is at 2 pi 100 / 400
  // = pi / 2.
  const std::int32_t B = 200;
  const SamplingGrid grid = make_sampling_grid(B);
  const auto N = static_cast<std::size_t>(grid.N);
  // The orders are all non-negative because normalised_legendre refuses m < 0. The first entry
  // names std::pair so that the list's type can be deduced; the others are plain braces.
  for (const auto& [l, m] : {std::pair{0, 0}, {1, 1}, {199, 0}, {199, 7}, {150, 120}, {199, 199}}) {
    std::vector<Complex> alm(complex_coefficient_count(B));
    alm[complex_coefficient_index(l, m)] = 1.0;
    std::vector<Complex> values(N * N);
    ASSERT_FALSE(synthesise(grid, alm.data(), alm.size(), values.data(), values.size()));
    std::vector<double> p(static_cast<std::size_t>(B));
    double worst = 0.0;
    for (std::size_t i = 0; i < N; ++i) {
      const auto x = static_cast<double>(std::cos(exact_theta(B, static_cast<std::int32_t>(i))));
      ASSERT_FALSE(normalised_legendre(l, m, x, p.data(), p.size()));
      // The degrees start at m, so degree l is at l - m, the last entry written: for (199, 7) that
      // is p[192].
      const double expected = p[static_cast<std::size_t>(l - m)];
      // At phi = 0 the phase is 1, so the sample should be real; the complex modulus counts an
      // imaginary part as error too.
      worst = std::max(worst, std::abs(values[i * N] - expected));
      // phi = pi / 2 at j = N / 4 when 4 divides N.
      const Complex turn = std::pow(Complex(0, 1), m);
      // This fixes the sign of the exponent, which column 0 cannot show: for m = 7 the factor is
      // i^7 = -i, whereas exp(-i m phi) would give +i.
      worst = std::max(worst, std::abs(values[i * N + N / 4] - turn * expected));
    }
    // The rows' x rounds cos theta, which the transforms do not use; the
    // difference is that rounding's, far below the values (up to 4).
    EXPECT_LE(worst, 1e-11) << "l = " << l << ", m = " << m;
  }
}

// Values against the committed 60-digit table (tests/data), within 1e-13 of
// the larger of |value| and the column's envelope up to l.
TEST(NormalisedLegendre, MatchesTheReferenceTable) {
  // SPHGRID_SOURCE_DIR has to expand to a string literal, since it is joined to the path by
  // literal concatenation.
  std::ifstream table(SPHGRID_SOURCE_DIR "/tests/data/legendre_reference.txt");
  ASSERT_TRUE(table) << "tests/data/legendre_reference.txt is missing";
  std::string line;
  int checked = 0;
  // One buffer serves every row: l stays below kMaxTransformBandLimit, so l - m + 1 values fit.
  std::vector<double> p(static_cast<std::size_t>(kMaxTransformBandLimit));
  while (std::getline(table, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::int32_t l = 0, m = 0;
    // The numbers are read as text so that a failure message can quote the table's own digits, and
    // strtod then converts them.
    std::string x_text, value_text, envelope_text;
    fields >> l >> m >> x_text >> value_text >> envelope_text;
    const double x = std::strtod(x_text.c_str(), nullptr);
    const double expected = std::strtod(value_text.c_str(), nullptr);
    const double envelope = std::strtod(envelope_text.c_str(), nullptr);
    ASSERT_FALSE(normalised_legendre(l, m, x, p.data(), p.size())) << line;
    // The envelope keeps the tolerance sensible near a zero of the function: an expected 1e-5
    // under an envelope of 1 is held to 1e-13, not 1e-18. The added 1e-300 leaves some room when
    // both have rounded to zero.
    const double found = p[static_cast<std::size_t>(l - m)];
    // Values below the double range round to zero or a subnormal.
    ASSERT_LE(std::abs(found - expected), 1e-13 * std::max(std::abs(expected), envelope) + 1e-300)
        << "l = " << l << ", m = " << m << ", x = " << x_text << ": expected " << value_text << ", found " << found;
    ++checked;
  }
  // Without a minimum count, a truncated table or one holding nothing but comments would pass with
  // nothing compared.
  EXPECT_GT(checked, 800);
}

// The transforms' own recurrence at the top degree on the rows nearest the
// pole, against the committed table at the exact angles: within 1e-13 of
// the larger of |value| and the column's envelope up to l. Near x = 1 a
// difference form whose differences are not small loses digits as l^2.
TEST(Transform, TopDegreeNearThePoleMatchesTheReferenceTable) {
  std::ifstream table(SPHGRID_SOURCE_DIR "/tests/data/transform_rows_reference.txt");
  ASSERT_TRUE(table) << "tests/data/transform_rows_reference.txt is missing";
  std::string line;
  int checked = 0;
  std::int32_t B = 0, m = 0;
  std::vector<double> values;
  while (std::getline(table, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::int32_t line_B = 0, row = 0;
    std::string value_text, envelope_text;
    fields >> line_B >> row >> m >> value_text >> envelope_text;
    const double expected = std::strtod(value_text.c_str(), nullptr);
    const double envelope = std::strtod(envelope_text.c_str(), nullptr);
    const auto N = static_cast<std::size_t>(2 * line_B);
    if (line_B != B) {
      // Orders 0 and 1 only; a_l0 = 1 and a_l1 = 1/2 give Pbar_lm at phi = 0.
      B = line_B;
      const TransformOptions options{B - 1, 1, 1};
      std::vector<Complex> alm(real_layout_count(B - 1, 1));
      alm[real_layout_index(B - 1, B - 1, 0)] = 1.0;
      values.assign(N * N * 2, 0.0);
      std::vector<Complex> alm1(alm.size());
      alm1[real_layout_index(B - 1, B - 1, 1)] = 0.5;
      ASSERT_FALSE(synthesise_real(make_sampling_grid(B), options, 1, alm.data(), alm.size(), values.data(), N * N));
      ASSERT_FALSE(synthesise_real(make_sampling_grid(B), options, 1, alm1.data(), alm1.size(), values.data() + N * N,
                                   N * N));
    }
    const double found = values[static_cast<std::size_t>(m) * N * N + static_cast<std::size_t>(row) * N];
    ASSERT_LE(std::abs(found - expected), 1e-13 * std::max(std::abs(expected), envelope))
        << "B = " << B << ", row " << row << ", l = " << B - 1 << ", m = " << m << ": expected " << value_text
        << ", found " << found;
    ++checked;
  }
  EXPECT_EQ(checked, 12);
}

// Input of degree above the band limit: analysis is still the quadrature,
// here summed directly, aliasing and all.
TEST(Transform, AnalysisIsTheQuadratureForAnyInput) {
  const std::int32_t B = 7;  // N = 14: a radix-7 stage
  const SamplingGrid grid = make_sampling_grid(B);
  const auto N = static_cast<std::size_t>(grid.N);
  std::vector<double> weights(N);
  ASSERT_FALSE(quadrature_weights(grid, weights.data(), weights.size()));
  std::vector<Complex> values(N * N);
  std::mt19937_64 engine(7);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  for (Complex& v : values) v = {uniform(engine), uniform(engine)};
  const std::vector<Complex> alm = analyse_samples(B, values);
  std::vector<double> p(static_cast<std::size_t>(B));
  double worst = 0.0;
  for (std::int32_t m = -(B - 1); m < B; ++m) {
    for (std::int32_t l = std::abs(m); l < B; ++l) {
      Complex sum = 0.0;
      for (std::size_t i = 0; i < N; ++i) {
        const auto x = static_cast<double>(std::cos(exact_theta(B, static_cast<std::int32_t>(i))));
        ASSERT_FALSE(normalised_legendre(l, std::abs(m), x, p.data(), p.size()));
        const double pbar = p[static_cast<std::size_t>(l - std::abs(m))] * ((m < 0 && (m & 1)) ? -1.0 : 1.0);
        for (std::size_t j = 0; j < N; ++j) {
          const long double phi = 2 * std::numbers::pi_v<long double> * static_cast<long double>(j) / N;
          const Complex conj_phase(static_cast<double>(std::cos(m * phi)), static_cast<double>(-std::sin(m * phi)));
          sum += weights[i] * (std::numbers::pi / B) * values[i * N + j] * pbar * conj_phase;
        }
      }
      worst = std::max(worst, std::abs(sum - alm[complex_coefficient_index(l, m)]));
    }
  }
  EXPECT_LE(worst, 1e-14);
}

// Every kernel set this processor runs gives what the baseline gives.
TEST(Transform, EveryKernelSetAgrees) {
  const detail::KernelSet* sets[4];
  const int count = detail::runnable_kernel_sets(sets, 4);
  ASSERT_GE(count, 1);
  const std::int32_t B = 97;
  const int P = (B + detail::kMaxBlockPairs - 1) / detail::kMaxBlockPairs * detail::kMaxBlockPairs;
  // Pairs from the equator, x >= 1/2 exact (1 - x exact too) past the middle.
  std::vector<double> x(static_cast<std::size_t>(P)), t(x.size()), start(x.size()), scale(x.size());
  std::vector<double> alpha(static_cast<std::size_t>(B) + 1), beta(alpha.size()), gamma(alpha.size());
  std::mt19937_64 engine(3);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::vector<double> coefficients(static_cast<std::size_t>(8 * B));
  for (double& c : coefficients) c = uniform(engine);
  for (std::int32_t m : {0, 5, 60, 96}) {
    for (int p = 0; p < P; ++p) {
      const int q = std::min(p, B - 1);
      x[static_cast<std::size_t>(p)] = std::cos((B - q - 0.5) * 1.5 / B);
      t[static_cast<std::size_t>(p)] = 1.0 - x[static_cast<std::size_t>(p)];
      detail::SectoralValue sectoral = detail::first_sectoral();
      const long double xl = x[static_cast<std::size_t>(p)];
      for (std::int32_t k = 1; k <= m; ++k) detail::next_sectoral(sectoral, k, std::sqrt((1 - xl) * (1 + xl)));
      const detail::ScaledStart s = detail::scaled_start(sectoral);
      start[static_cast<std::size_t>(p)] = s.value;
      scale[static_cast<std::size_t>(p)] = s.scale;
    }
    detail::kernel_coefficients(m, B - 1, alpha.data(), gamma.data(), beta.data());
    const detail::LegendreColumn column{m, B - 1, alpha.data(), gamma.data()};
    const detail::PairStarts pairs{x.data(), t.data(), start.data(), scale.data(), B, P};
    for (int K : {1, 2}) {
      std::vector<std::vector<double>> sums(static_cast<std::size_t>(count));
      std::vector<std::vector<double>> analysed(static_cast<std::size_t>(count));
      std::vector<double> accumulators(static_cast<std::size_t>(B * 8 * detail::kMaxBlockPairs));
      for (int k = 0; k < count; ++k) {
        auto& s = sums[static_cast<std::size_t>(k)];
        s.assign(static_cast<std::size_t>(4 * 4 * P), 0.0);
        sets[k]->synthesise(column, K, coefficients.data(), pairs, s.data());
        auto& a = analysed[static_cast<std::size_t>(k)];
        a.assign(static_cast<std::size_t>(8 * B), 0.0);
        // The same sums in the analysis's blocks of pairs, padded pairs zero.
        const int block = detail::kMaxBlockPairs;
        const auto block_stride = static_cast<std::size_t>(4 * K * block);
        std::vector<double> in(s.size(), 0.0);
        for (int slot = 0; slot < 4 * K; ++slot)
          for (int p = 0; p < B; ++p)
            in[static_cast<std::size_t>(p / block) * block_stride +
               static_cast<std::size_t>(slot * block + p % block)] = s[static_cast<std::size_t>(slot * P + p)];
        sets[k]->analyse(column, K, in.data(), block_stride, pairs, accumulators.data(), a.data());
      }
      for (int k = 1; k < count; ++k) {
        for (int slot = 0; slot < 4 * K; ++slot) {
          for (int p = 0; p < B; ++p) {
            const auto i = static_cast<std::size_t>(slot * P + p);
            ASSERT_NEAR(sums[static_cast<std::size_t>(k)][i], sums[0][i], 1e-12 * std::max(1.0, std::abs(sums[0][i])))
                << sets[k]->name << " m = " << m << " K = " << K << " slot " << slot << " pair " << p;
          }
        }
        for (std::size_t i = 0; i < static_cast<std::size_t>(2 * K * (B - m)); ++i)
          ASSERT_NEAR(analysed[static_cast<std::size_t>(k)][i], analysed[0][i],
                      1e-12 * std::max(1.0, std::abs(analysed[0][i])))
              << sets[k]->name << " m = " << m << " K = " << K << " coefficient " << i;
      }
    }
  }
}

// The old name of the progress value still names it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
static_assert(std::is_same_v<TransformProgress, Progress>);
#pragma GCC diagnostic pop

TEST(Transform, StepsGiveTheOneCallResult) {
  const std::int32_t B = 256;
  const SamplingGrid grid = make_sampling_grid(B);
  const std::vector<Complex> alm = random_coefficients(B, true, 11);
  std::vector<double> once(static_cast<std::size_t>(grid.N) * static_cast<std::size_t>(grid.N));
  std::vector<double> stepped(once.size());
  ASSERT_FALSE(synthesise_real(grid, alm.data(), alm.size(), once.data(), once.size()));
  Transform transform;
  ASSERT_FALSE(begin_real_synthesis(transform, grid, alm.data(), alm.size(), stepped.data(), stepped.size()));
  int steps = 0;
  Progress last = transform_progress(transform);
  while (!transform_done(transform)) {
    ASSERT_FALSE(transform_step(transform));
    const Progress now = transform_progress(transform);
    EXPECT_GT(now.done, last.done);
    last = now;
    ++steps;
  }
  EXPECT_EQ(last.done, last.total);
  EXPECT_GT(steps, 10);
  EXPECT_TRUE(once == stepped);
  // A finished transform steps as a no-op; a moved-from one refuses.
  EXPECT_FALSE(transform_step(transform));
  Transform moved = std::move(transform);
  EXPECT_TRUE(transform_done(moved));
  EXPECT_EQ(transform_step(transform), errc::not_started);
  EXPECT_EQ(transform_step(transform), std::errc::invalid_argument);  // as it always compared
}

// A NaN or an infinity anywhere in the input is refused before anything is
// written: it would otherwise reach only some of the outputs.
TEST(Transform, InputThatIsNotFiniteIsRefusedUntouched) {
  // B = 4 gives N = 8, hence 64 samples, 16 complex coefficients and 4 * 5 / 2 = 10 real-layout
  // ones.
  const SamplingGrid grid = make_sampling_grid(4);
  const std::size_t cells = 64, complex_count = 16, real_count = 10;
  for (const double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    // Index 9 is the last of the 10 real-layout coefficients, so a check that stops one short is
    // caught there; it is also valid in the larger buffers.
    for (const std::size_t at : {std::size_t{0}, std::size_t{9}}) {
      // The outputs start at 7.0, a marker that shows below whether a refused call wrote anything.
      std::vector<Complex> values(cells, 1.0), alm(complex_count, 0.5), out(cells, 7.0), coefficients(complex_count, 7.0);
      std::vector<double> real_values(cells, 1.0), real_out(cells, 7.0);
      // The bad value goes into the imaginary part here and into the real part of alm, so a check
      // of one part alone would fail.
      values[at] = {1.0, bad};
      real_values[at] = bad;
      alm[at] = {bad, 0.0};
      EXPECT_EQ(analyse(grid, values.data(), cells, coefficients.data(), complex_count), errc::not_finite) << bad;
      EXPECT_EQ(analyse_real(grid, real_values.data(), cells, coefficients.data(), real_count), errc::not_finite);
      EXPECT_EQ(synthesise(grid, alm.data(), complex_count, out.data(), cells), errc::not_finite);
      EXPECT_EQ(synthesise_real(grid, alm.data(), real_count, real_out.data(), cells), errc::not_finite);
      // A caller that tests just for the generic invalid_argument still recognises this error.
      EXPECT_EQ(make_error_code(errc::not_finite), std::errc::invalid_argument);
      EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](Complex v) { return v == Complex(7.0); }));
      EXPECT_TRUE(std::all_of(coefficients.begin(), coefficients.end(), [](Complex v) { return v == Complex(7.0); }));
      EXPECT_TRUE(std::all_of(real_out.begin(), real_out.end(), [](double v) { return v == 7.0; }));
    }
  }
}

// The samples are checked as they are copied for the FFTs, by their bits:
// every finite value is taken, however large or small (the sums may then
// overflow, which is no reason to refuse), and every NaN or infinity is
// refused, in any map of a batch and on any row, the poles' included.
TEST(Transform, AnalysisTakesEveryFiniteValueAndRefusesTheRest) {
  const std::int32_t B = 40;  // pairs padded past B
  const SamplingGrid grid = make_sampling_grid(B);
  const std::size_t cells = 4 * B * B, maps = 2;
  const std::size_t real_count = real_coefficient_count(B), complex_count = complex_coefficient_count(B);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double value;
    bool finite;
  } cases[] = {{std::numeric_limits<double>::max(), true},   {-std::numeric_limits<double>::max(), true},
               {std::numeric_limits<double>::denorm_min(), true}, {-0.0, true},
               {nan, false},  {-nan, false},  {HUGE_VAL, false},  {-HUGE_VAL, false},
               {std::bit_cast<double>(std::uint64_t{0x7ff0000000000001}), false}};  // a signalling NaN's bits
  for (const auto& c : cases) {
    for (const std::size_t at : {std::size_t{0}, cells + 2 * B * B + 3, 2 * cells - 1}) {
      std::vector<double> real_values(maps * cells, 0.5);
      std::vector<Complex> values(maps * cells, 0.5);
      real_values[at] = c.value;
      values[at] = {0.5, c.value};
      std::vector<Complex> real_alm(maps * real_count, 7.0), alm(maps * complex_count, 7.0);
      const std::error_code real_error = analyse_real(grid, TransformOptions{}, maps, real_values.data(),
                                                      real_values.size(), real_alm.data(), real_alm.size());
      const std::error_code complex_error =
          analyse(grid, TransformOptions{}, maps, values.data(), values.size(), alm.data(), alm.size());
      const std::string where = std::to_string(c.value) + " at " + std::to_string(at);
      if (c.finite) {
        EXPECT_FALSE(real_error) << where << ": " << real_error.message();
        EXPECT_FALSE(complex_error) << where << ": " << complex_error.message();
        continue;
      }
      EXPECT_EQ(real_error, errc::not_finite) << where;
      EXPECT_EQ(complex_error, errc::not_finite) << where;
      EXPECT_TRUE(std::all_of(real_alm.begin(), real_alm.end(), [](Complex a) { return a == 7.0; })) << where;
      EXPECT_TRUE(std::all_of(alm.begin(), alm.end(), [](Complex a) { return a == 7.0; })) << where;
    }
  }
}

// Wrong sizes, B out of range, null or overlapping buffers: invalid_argument
// before anything is written.
TEST(Transform, BadArgumentsAreRefusedUntouched) {
  const SamplingGrid grid = make_sampling_grid(4);
  const std::size_t cells = 64, complex_count = 16, real_count = 10;
  std::vector<Complex> alm(complex_count, 0.5), values(cells, 0.25);
  std::vector<double> real_values(cells, 0.25);
  // B = 0 and kMaxTransformBandLimit + 1 lie one step outside each end of the accepted range.
  const SamplingGrid zero = make_sampling_grid(0);
  const SamplingGrid too_large = make_sampling_grid(kMaxTransformBandLimit + 1);
  // B stays 4, which calls for N = 8, so the mismatch in N is the sole reason to refuse this grid.
  SamplingGrid lying = grid;
  lying.N = 6;
  const std::errc invalid = std::errc::invalid_argument;
  for (const SamplingGrid& bad : {zero, too_large, lying}) {
    EXPECT_EQ(synthesise(bad, alm.data(), alm.size(), values.data(), values.size()), invalid);
    EXPECT_EQ(analyse(bad, values.data(), values.size(), alm.data(), alm.size()), invalid);
  }
  EXPECT_EQ(synthesise(grid, alm.data(), complex_count - 1, values.data(), cells), invalid);
  EXPECT_EQ(synthesise(grid, alm.data(), complex_count, values.data(), cells - 1), invalid);
  EXPECT_EQ(synthesise_real(grid, alm.data(), real_count - 1, real_values.data(), cells), invalid);
  EXPECT_EQ(analyse(grid, values.data(), cells - 1, alm.data(), complex_count), invalid);
  EXPECT_EQ(analyse(grid, values.data(), cells, alm.data(), complex_count - 1), invalid);
  EXPECT_EQ(analyse_real(grid, real_values.data(), cells, alm.data(), real_count - 1), invalid);
  EXPECT_EQ(analyse(grid, nullptr, cells, alm.data(), complex_count), invalid);
  EXPECT_EQ(synthesise(grid, alm.data(), complex_count, nullptr, cells), invalid);
  // Output over the input.
  EXPECT_EQ(synthesise(grid, values.data(), complex_count, values.data(), cells), invalid);
  // The cast merely supplies an overlapping address: 10 complex outputs would cover the first 20
  // of the 64 input doubles.
  EXPECT_EQ(analyse_real(grid, real_values.data(), cells, reinterpret_cast<Complex*>(real_values.data()), real_count),
            invalid);
  EXPECT_TRUE(std::all_of(alm.begin(), alm.end(), [](Complex a) { return a == 0.5; }));
  EXPECT_TRUE(std::all_of(values.begin(), values.end(), [](Complex v) { return v == 0.25; }));
  EXPECT_TRUE(std::all_of(real_values.begin(), real_values.end(), [](double v) { return v == 0.25; }));
  // A transform never begun is an error to step and yet not done, so a loop on transform_done must
  // also leave when a step reports an error.
  Transform never_begun;
  EXPECT_EQ(transform_step(never_begun), invalid);
  EXPECT_FALSE(transform_done(never_begun));

  double p[8] = {};
  EXPECT_EQ(normalised_legendre(5, 6, 0.5, p, 8), invalid);
  EXPECT_EQ(normalised_legendre(5, -1, 0.5, p, 8), invalid);
  EXPECT_EQ(normalised_legendre(kMaxTransformBandLimit, 0, 0.5, p, 8), invalid);
  EXPECT_EQ(normalised_legendre(5, 0, 1.5, p, 8), invalid);
  EXPECT_EQ(normalised_legendre(5, 0, std::nan(""), p, 8), invalid);
  // Degrees 0 to 7 need eight entries, so a count of 7 is one too few.
  EXPECT_EQ(normalised_legendre(7, 0, 0.5, p, 7), invalid);
  EXPECT_TRUE(std::all_of(p, p + 8, [](double v) { return v == 0.0; }));
}

// Work arrays that cannot be had are not_enough_memory, with nothing
// thrown, in a child under an address-space limit.
TEST(Transform, NoMemoryIsAnErrorValue) {
#if defined(SPHGRID_SANITIZED)
  GTEST_SKIP() << "the sanitizers reserve more address space than any limit allows";
#else
  const std::int32_t B = 1024;
  const SamplingGrid grid = make_sampling_grid(B);
  std::vector<double> values(static_cast<std::size_t>(grid.N) * static_cast<std::size_t>(grid.N), 1.0);
  std::vector<Complex> alm(real_coefficient_count(B));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The analysis wants as much again as the samples (32 MiB); allow less.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    if (!cap_address_space(8u << 20)) _exit(3);
    const std::error_code error = analyse_real(grid, values.data(), values.size(), alm.data(), alm.size());
    _exit(error == std::errc::not_enough_memory ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

}  // namespace
}  // namespace sphgrid
