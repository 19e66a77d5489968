// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The spin transforms: single harmonics against Wigner's sum formula, round
// trips, spin 0 against the scalar transforms, every kernel set and worker
// count alike, synthesis at points against the grid and at the poles,
// gradients of known functions, and refusals that leave the outputs alone.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "sphgrid/transform/spin.h"
#include "sphgrid/transform/transform.h"
#include "support/random_complex.h"
#include "transform/spin_kernel.h"

namespace sphgrid {
namespace {

using Complex = std::complex<double>;
// Angles are built in long double and rounded to double once, at the point of use, so the
// reference values carry less rounding error than the tolerances they are held against.
constexpr long double kPi = std::numbers::pi_v<long double>;

// Ring i of the 2B rings sits half a step off the pole: B = 4 gives pi/16 for i = 0 and 15 pi/16
// for i = 7, so no ring lands on a pole.
long double exact_theta(std::int32_t B, std::int32_t i) { return kPi * (2 * i + 1) / (4.0L * B); }

// Wigner's small d by its finite sum, in long double (l <= 30 keeps the
// factorials exact and the cancellation small).
long double factorial(int n) {
  // For n of 0 or 1 the loop does not run and the result stays 1, which the 0! factors in Wigner's
  // sum need.
  long double f = 1;
  for (int k = 2; k <= n; ++k) f *= k;
  return f;
}
// Sums over k with the half-angle powers of cosine and sine. For j = 1, mp = m = 0 the terms are
// c^2 for k = 0 and -s^2 for k = 1, which add up to cos(beta).
long double wigner_d(int j, int mp, int m, long double beta) {
  long double sum = 0;
  const long double c = std::cos(beta / 2), s = std::sin(beta / 2);
  for (int k = 0; k <= 2 * j; ++k) {
    // Leaves out terms with a negative factorial argument. factorial() would return 1 for those,
    // so without the skip they would enter the sum as false terms. What remains is k from max(0, m
    // - mp) to min(j + m, j - mp).
    if (j + m - k < 0 || j - k - mp < 0 || k - m + mp < 0) continue;
    const long double term = std::sqrt(factorial(j + mp) * factorial(j - mp) * factorial(j + m) * factorial(j - m)) /
                             (factorial(j + m - k) * factorial(k) * factorial(j - k - mp) * factorial(k - m + mp));
    // After the skip, k - m + mp is not negative, so the remainder is 0 or 1 and both exponents
    // are at least 0. At beta = 0 the sine is 0 and pow(0, 0) = 1 keeps the one term that
    // survives, k = 0 with m = mp, so the sum also holds on the poles.
    sum += ((k - m + mp) % 2 ? -1 : 1) * term * std::pow(c, 2 * j - 2 * k + m - mp) * std::pow(s, 2 * k - m + mp);
  }
  return sum;
}
// sY_lm(theta, phi) = (-1)^s sqrt((2l+1)/(4 pi)) d^l_{m,-s}(theta) exp(i m phi).
Complex spin_harmonic(int s, int l, int m, long double theta, long double phi) {
  // The real factor is worked out first and the phase applied afterwards. For s = 0, l = 1, m = 0
  // it is sqrt(3 / (4 pi)) cos(theta), the ordinary harmonic.
  const long double r = (s % 2 ? -1 : 1) * std::sqrt((2 * l + 1) / (4 * kPi)) * wigner_d(l, m, -s, theta);
  return {static_cast<double>(r * std::cos(m * phi)), static_cast<double>(r * std::sin(m * phi))};
}

// The grid has 2B rings of 2B samples, so B = 4 gives 64. The casts come before the products so
// that these are formed in std::size_t.
std::size_t cells(std::int32_t B) { return 4 * static_cast<std::size_t>(B) * static_cast<std::size_t>(B); }

// Real-layout coefficients for lmax, mmax: l < s zero, a_l0 real.
std::vector<Complex> random_real_layout(std::int32_t lmax, std::int32_t mmax, std::int32_t s, std::uint32_t seed) {
  // Fills the whole array at random first, then clears what a round trip could not return.
  std::vector<Complex> a = random_complex(real_layout_count(lmax, mmax), seed);
  for (std::int32_t m = 0; m <= mmax; ++m)
    for (std::int32_t l = m; l <= lmax; ++l) {
      Complex& z = a[real_layout_index(lmax, l, m)];
      // There are no spin-s harmonics of degree below s, so a nonzero value here would be lost in
      // synthesis and the comparison after analysis would fail.
      if (l < s) z = {};
      // A real field has no place for an imaginary part at order 0, so it must be zero for the
      // coefficients to come back.
      if (m == 0) z.imag(0.0);
    }
  return a;
}

// Complex-layout coefficients: l < s zero.
std::vector<Complex> random_complex_layout(std::int32_t lmax, std::int32_t s, std::uint32_t seed) {
  std::vector<Complex> a = random_complex(complex_layout_count(lmax), seed);
  // The bound stops at lmax + 1, so a spin above the largest degree clears the array without
  // indexing past its end.
  for (std::int32_t l = 0; l < std::min(s, lmax + 1); ++l)
    for (std::int32_t m = -l; m <= l; ++m) a[complex_coefficient_index(l, m)] = {};
  return a;
}

// Whether two arrays agree within tolerance; if not, where they first differ.
template <class T>
::testing::AssertionResult close(const std::vector<T>& a, const std::vector<T>& b, double tolerance) {
  // The sizes are compared first because the loop below indexes b by the length of a.
  if (a.size() != b.size()) return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size();
  // The test is written as a negated <= so that a NaN in either array counts as a difference; a
  // plain > would let it pass.
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!(std::abs(a[i] - b[i]) <= tolerance))
      return ::testing::AssertionFailure() << "first difference at " << i << ": " << a[i] << " vs " << b[i];
  return ::testing::AssertionSuccess();
}

// A macro and not a function, so that a failure is reported at the line of the test that used it.
#define EXPECT_CLOSE(a, b, tolerance) EXPECT_TRUE(close(a, b, tolerance))
// Zero tolerance asks for equal values. 0.0 and -0.0 pass as equal, which matters where a negated
// field contains zeros.
#define EXPECT_SAME(a, b) EXPECT_TRUE(close(a, b, 0.0))

// Each case needs s <= l < B and |m| <= l, since the coefficient is placed in an array for lmax =
// B - 1.
struct HarmonicCase {
  int s, l, m, B;
};

// With a single coefficient set to 1, the synthesised grid must be that harmonic itself, so
// normalisation, sign and phase are checked against an independent formula and not just against
// the inverse transform.
TEST(SpinHarmonics, OneCoefficientSynthesisesWignersSumFormulaOnEveryRow) {
  // Orders below, at and above the spin, negative orders, the largest degree,
  // odd and even B.
  const HarmonicCase cases[] = {{1, 1, 0, 4},  {1, 1, 1, 4},   {1, 1, -1, 4}, {1, 5, 3, 7},   {2, 2, 0, 5},
                                {2, 2, -2, 5}, {2, 7, 1, 9},   {2, 9, -9, 10}, {2, 12, 5, 13}, {3, 3, 2, 6},
                                {3, 11, -4, 12}, {5, 8, 6, 9}, {5, 8, -2, 9}, {0, 6, 4, 7},  {4, 4, 4, 5}};
  for (const HarmonicCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "s=" << c.s << " l=" << c.l << " m=" << c.m << " B=" << c.B);
    const std::int32_t lmax = c.B - 1;
    std::vector<Complex> alm(complex_layout_count(lmax));
    alm[complex_coefficient_index(c.l, c.m)] = 1.0;
    std::vector<Complex> values(cells(c.B));
    // The transforms return an error code that tests false on success. ASSERT stops the test on
    // failure, so the comparison below does not read values that were not computed.
    ASSERT_FALSE(complex_spin_synthesise(make_sampling_grid(c.B), c.s, {}, alm.data(), alm.size(), values.data(),
                                         values.size()));
    std::vector<Complex> expected(values.size());
    const std::int32_t N = 2 * c.B;
    // Samples are stored ring by ring: theta index i, then phi index j with phi = 2 pi j / N, at
    // position i * N + j.
    for (std::int32_t i = 0; i < N; ++i)
      for (std::int32_t j = 0; j < N; ++j)
        expected[static_cast<std::size_t>(i * N + j)] =
            spin_harmonic(c.s, c.l, c.m, exact_theta(c.B, i), 2 * kPi * j / N);
    EXPECT_CLOSE(values, expected, 1e-13);
  }
}

// A negative lmax stands for B - 1 and a negative mmax for lmax; the test resolves both itself to
// size its arrays.
struct RoundTripCase {
  int s, B, lmax, mmax;
};

// For each case the pair form (E, B to Q, U) and the complex form go to the grid and back through
// the same options. The input is restricted to coefficients the grid can represent, so the output
// has to equal it.
TEST(SpinTransforms, PairAndComplexFormsComeBackFromTheGrid) {
  const RoundTripCase cases[] = {{1, 1, -1, -1}, {1, 2, -1, -1}, {1, 3, -1, -1},  {1, 64, -1, -1}, {2, 9, -1, -1},
                                 {2, 33, -1, -1}, {2, 128, -1, -1}, {3, 17, -1, -1}, {3, 40, 30, 20}, {2, 24, 23, 0},
                                 {7, 20, -1, -1}, {19, 20, -1, -1}, {0, 16, 12, 12},
                                 // Large spins: harmonics with m near l live away from the equator.
                                 {370, 384, -1, -1}, {450, 512, -1, -1}};
  for (const RoundTripCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "s=" << c.s << " B=" << c.B << " lmax=" << c.lmax << " mmax=" << c.mmax);
    const SamplingGrid grid = make_sampling_grid(c.B);
    const TransformOptions options{c.lmax, c.mmax, 1};
    // Must follow the same defaults as the library, or the array sizes passed below would not fit
    // the options. B = 9 with -1, -1 gives lmax = mmax = 8.
    const std::int32_t lmax = c.lmax < 0 ? c.B - 1 : c.lmax;
    const std::int32_t mmax = c.mmax < 0 ? lmax : c.mmax;
    const std::vector<Complex> e = random_real_layout(lmax, mmax, c.s, 1);
    const std::vector<Complex> b = random_real_layout(lmax, mmax, c.s, 2);
    std::vector<double> q(cells(c.B)), u(cells(c.B));
    ASSERT_FALSE(spin_synthesise(grid, c.s, options, e.data(), b.data(), e.size(), q.data(), u.data(), q.size()));
    std::vector<Complex> e_back(e.size()), b_back(b.size());
    ASSERT_FALSE(spin_analyse(grid, c.s, options, q.data(), u.data(), q.size(), e_back.data(), b_back.data(),
                              e_back.size()));
    EXPECT_CLOSE(e_back, e, 1e-12);
    EXPECT_CLOSE(b_back, b, 1e-12);

    const std::vector<Complex> alm = random_complex_layout(lmax, c.s, 3);
    std::vector<Complex> field(cells(c.B)), alm_back(alm.size());
    // The complex layout has room for all orders up to l whatever mmax is, so orders above mmax
    // are set to zero here. Analysis must then give zeros in those places. With mmax = 0, just the
    // m = 0 entries stay.
    std::vector<Complex> alm_kept = alm;
    for (std::int32_t l = 0; l <= lmax; ++l)
      for (std::int32_t m = -l; m <= l; ++m)
        if (std::abs(m) > mmax) alm_kept[complex_coefficient_index(l, m)] = {};
    ASSERT_FALSE(complex_spin_synthesise(grid, c.s, options, alm_kept.data(), alm.size(), field.data(), field.size()));
    ASSERT_FALSE(complex_spin_analyse(grid, c.s, options, field.data(), field.size(), alm_back.data(),
                                      alm_back.size()));
    EXPECT_CLOSE(alm_back, alm_kept, 1e-12);
  }
}

// Builds complex coefficients from E and B by the relation below, then asks that both syntheses
// give one field. This pins the sign and conjugation conventions, which a round trip cannot see.
TEST(SpinTransforms, PairFormIsTheComplexFormOfQPlusIU) {
  // Q + iU = sum of a_lm sY_lm with a_lm = -(E_lm + i B_lm), E_l,-m = (-1)^m conj(E_lm).
  const std::int32_t B = 11, lmax = B - 1;
  for (int s : {1, 2, 3}) {
    SCOPED_TRACE(s);
    const std::vector<Complex> e = random_real_layout(lmax, lmax, s, 5), b = random_real_layout(lmax, lmax, s, 6);
    std::vector<Complex> alm(complex_layout_count(lmax));
    for (std::int32_t l = 0; l <= lmax; ++l)
      for (std::int32_t m = 0; m <= l; ++m) {
        const Complex E = e[real_layout_index(lmax, l, m)], Bc = b[real_layout_index(lmax, l, m)];
        const Complex i{0.0, 1.0};
        alm[complex_coefficient_index(l, m)] = -(E + i * Bc);
        // E and B are conjugated separately while the factor i stays as it is, because each
        // belongs to a real field of its own. For E = 0, B = 1, m = 1 this gives a_lm = -i and
        // a_l,-m = +i; conjugating the whole sum would flip the second sign. Order 0 has no
        // partner and is skipped.
        if (m > 0) alm[complex_coefficient_index(l, -m)] = -((m % 2 ? -1.0 : 1.0) * (std::conj(E) + i * std::conj(Bc)));
      }
    const SamplingGrid grid = make_sampling_grid(B);
    std::vector<double> q(cells(B)), u(cells(B));
    std::vector<Complex> field(cells(B));
    ASSERT_FALSE(spin_synthesise(grid, s, {}, e.data(), b.data(), e.size(), q.data(), u.data(), q.size()));
    ASSERT_FALSE(complex_spin_synthesise(grid, s, {}, alm.data(), alm.size(), field.data(), field.size()));
    std::vector<Complex> pair(cells(B));
    for (std::size_t k = 0; k < pair.size(); ++k) pair[k] = {q[k], u[k]};
    EXPECT_CLOSE(pair, field, 1e-13);
  }
}

// Spin 0 is compared at zero tolerance. That is possible because negating a floating-point number
// is exact, so the sign convention adds no rounding.
TEST(SpinTransforms, SpinZeroIsTheScalarTransformBitForBit) {
  for (std::int32_t B : {1, 6, 33}) {
    SCOPED_TRACE(B);
    const SamplingGrid grid = make_sampling_grid(B);
    const std::vector<Complex> e = random_real_layout(B - 1, B - 1, 0, 7), b = random_real_layout(B - 1, B - 1, 0, 8);
    std::vector<double> q(cells(B)), u(cells(B)), scalar(cells(B));
    ASSERT_FALSE(spin_synthesise(grid, 0, {}, e.data(), b.data(), e.size(), q.data(), u.data(), q.size()));
    ASSERT_FALSE(synthesise_real(grid, e.data(), e.size(), scalar.data(), scalar.size()));
    for (double& v : scalar) v = -v;  // Q = -f_E for spin 0
    EXPECT_SAME(q, scalar);

    std::vector<Complex> e_back(e.size()), b_back(b.size()), scalar_alm(e.size());
    ASSERT_FALSE(spin_analyse(grid, 0, {}, q.data(), u.data(), q.size(), e_back.data(), b_back.data(), e.size()));
    ASSERT_FALSE(analyse_real(grid, q.data(), q.size(), scalar_alm.data(), scalar_alm.size()));
    // Both analyses read the same q, which already carries the minus sign, so the scalar
    // coefficients need the sign turned once more to give E.
    for (Complex& a : scalar_alm) a = -a;
    EXPECT_SAME(e_back, scalar_alm);

    // In the complex form the coefficients multiply the harmonics directly, so here the fields
    // agree without a change of sign.
    const std::vector<Complex> alm = random_complex_layout(B - 1, 0, 9);
    std::vector<Complex> field(cells(B)), scalar_field(cells(B));
    ASSERT_FALSE(complex_spin_synthesise(grid, 0, {}, alm.data(), alm.size(), field.data(), field.size()));
    ASSERT_FALSE(synthesise(grid, alm.data(), alm.size(), scalar_field.data(), scalar_field.size()));
    EXPECT_SAME(field, scalar_field);
  }
}

TEST(SpinTransforms, SpinZeroBelowFullDegreeIsTheScalarTransformBitForBit) {
  // Any lmax, mmax and worker count: the scalar transforms with the same options.
  const std::int32_t B = 48, lmax = 40, mmax = 31;
  const SamplingGrid grid = make_sampling_grid(B);
  // The degree limit lies below B - 1 = 47 and the order limit below the degree, so both cut-offs
  // are in force, with three workers.
  const TransformOptions options{lmax, mmax, 3};
  const std::vector<Complex> alm = random_complex_layout(lmax, 0, 10);
  std::vector<Complex> field(cells(B)), scalar(cells(B));
  ASSERT_FALSE(complex_spin_synthesise(grid, 0, options, alm.data(), alm.size(), field.data(), field.size()));
  ASSERT_FALSE(synthesise(grid, options, 1, alm.data(), alm.size(), scalar.data(), scalar.size()));
  EXPECT_SAME(field, scalar);

  const std::vector<Complex> e = random_real_layout(lmax, mmax, 0, 11), b = random_real_layout(lmax, mmax, 0, 12);
  std::vector<double> q(cells(B)), u(cells(B)), scalar_q(cells(B));
  ASSERT_FALSE(spin_synthesise(grid, 0, options, e.data(), b.data(), e.size(), q.data(), u.data(), q.size()));
  ASSERT_FALSE(synthesise_real(grid, options, 1, e.data(), e.size(), scalar_q.data(), scalar_q.size()));
  for (double& v : scalar_q) v = -v;  // Q = -f_E for spin 0
  EXPECT_SAME(q, scalar_q);
  std::vector<Complex> e_back(e.size()), b_back(b.size()), scalar_e(e.size());
  ASSERT_FALSE(spin_analyse(grid, 0, options, q.data(), u.data(), q.size(), e_back.data(), b_back.data(), e.size()));
  ASSERT_FALSE(analyse_real(grid, options, 1, q.data(), q.size(), scalar_e.data(), scalar_e.size()));
  for (Complex& v : scalar_e) v = -v;
  EXPECT_SAME(e_back, scalar_e);
}

// Results must be equal to the last digit for any worker count, so the way the work is divided may
// not change the order in which rounded sums are formed.
TEST(SpinTransforms, EveryKernelSetAndWorkerCountGivesTheSameResult) {
  const detail::SpinKernelSet* sets[3];
  // Fills the array with the sets this processor can run and returns how many there are; the
  // entries past count are not set by this test and must not be read.
  const int count = detail::runnable_spin_kernel_sets(sets, 3);
  ASSERT_GE(count, 1);
  if (count == 1) GTEST_SKIP() << "this processor runs only the " << sets[0]->name << " kernels";
  // The kernel sets compared through one column against the first set.
  const std::int32_t B = 37;
  const std::vector<Complex> e = random_real_layout(B - 1, B - 1, 2, 11), b = random_real_layout(B - 1, B - 1, 2, 12);
  const SamplingGrid grid = make_sampling_grid(B);
  std::vector<double> q1(cells(B)), u1(cells(B));
  ASSERT_FALSE(spin_synthesise(grid, 2, {}, e.data(), b.data(), e.size(), q1.data(), u1.data(), q1.size()));
  // The grid has 74 rings, so 300 asks for far more workers than there are rings.
  for (std::int32_t workers : {0, 2, 3, 7, 300}) {
    SCOPED_TRACE(workers);
    std::vector<double> q(cells(B)), u(cells(B));
    ASSERT_FALSE(spin_synthesise(grid, 2, {-1, -1, workers}, e.data(), b.data(), e.size(), q.data(), u.data(),
                                 q.size()));
    EXPECT_SAME(q, q1);
    EXPECT_SAME(u, u1);
    std::vector<Complex> e1(e.size()), b1(e.size()), ew(e.size()), bw(e.size());
    // Both analyses start from the same q1 and u1, so a difference can come from the worker count
    // alone and not from the synthesis before it.
    ASSERT_FALSE(spin_analyse(grid, 2, {}, q1.data(), u1.data(), q1.size(), e1.data(), b1.data(), e1.size()));
    ASSERT_FALSE(spin_analyse(grid, 2, {-1, -1, workers}, q1.data(), u1.data(), q1.size(), ew.data(), bw.data(),
                              ew.size()));
    EXPECT_SAME(ew, e1);
    EXPECT_SAME(bw, b1);
  }
}

// Calls the kernels directly on one made-up column, without grid or Fourier steps, and holds each
// further set against the first. The sets may round differently, so the comparison has a
// tolerance.
TEST(SpinKernels, EverySetComputesTheSameSums) {
  const detail::SpinKernelSet* sets[3];
  const int count = detail::runnable_spin_kernel_sets(sets, 3);
  if (count == 1) GTEST_SKIP() << "this processor runs only the " << sets[0]->name << " kernels";
  // One column of m = 3, s = 2 over 32 lanes from the equator to the pole.
  const std::int32_t m = 3, lmax = 60, lanes = 32;
  const auto L = static_cast<std::size_t>(lmax) + 1;
  std::vector<double> a(L), bb(L), gp(L), gm(L), d(L);
  // Plain values for the recurrence are enough to pin the kernels to each other.
  for (std::size_t l = 0; l < L; ++l) {
    // gp and gm are derived from a and bb and must be changed along with them. With t = 1 - x, a x
    // - bb - 2 equals gp - a t, and likewise for gm with +bb. For l = 10: a = 1.91, bb = 0.1, gp =
    // -0.19, gm = 0.01.
    a[l] = 1.9 + 0.001 * static_cast<double>(l);
    bb[l] = 0.01 * static_cast<double>(l);
    gp[l] = a[l] - bb[l] - 2;
    gm[l] = a[l] + bb[l] - 2;
    d[l] = 1.0 + 0.01 * static_cast<double>(l % 3);
  }
  // The column is given pointers into the vectors above, so these must not be resized or destroyed
  // while the kernels use it.
  const detail::SpinColumn column{m, 3, lmax, a.data(), bb.data(), gp.data(), gm.data(), d.data()};
  const auto P = static_cast<std::size_t>(lanes);
  std::vector<double> x(P), t(P), plus(P), minus(P), zeros(P, 0.0);
  for (std::size_t k = 0; k < P; ++k) {
    // The half-step offset keeps the lanes off both ends: k = 0 lies just north of the equator and
    // k = 31 at pi/128, close to the pole but not on it.
    const long double theta = kPi / 2 * (1.0L - (static_cast<long double>(k) + 0.5L) / lanes);
    x[k] = static_cast<double>(std::cos(theta));
    t[k] = 1.0 - x[k];
    // The start values differ from lane to lane, plus from 0.1 to 0.41 and minus from -0.2 to
    // -0.107, so a kernel that mixed up lanes would give other sums.
    plus[k] = 0.1 + 0.01 * static_cast<double>(k);
    minus[k] = -0.2 + 0.003 * static_cast<double>(k);
  }
  const detail::SpinLaneStarts starts{x.data(), t.data(), plus.data(), zeros.data(), minus.data(), zeros.data(),
                                      lanes, lanes};
  const std::vector<Complex> u = random_complex(L, 13), v = random_complex(L, 14);
  std::vector<double> in(8 * P);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = std::sin(0.37 * static_cast<double>(i));
  // The accumulators are one work buffer handed to each set in turn, so a result must not depend
  // on what an earlier call left there.
  std::vector<double> first_out(8 * P), accumulators(L * 4 * detail::kSpinLanes);
  std::vector<Complex> first_alpha(L), first_beta(L);
  sets[0]->synthesise(column, starts, u.data(), v.data(), false, first_out.data());
  sets[0]->analyse(column, starts, in.data(), false, accumulators.data(), first_alpha.data(), first_beta.data());
  // The tolerance is scaled by the largest output, since the sums need not be near 1. Entries made
  // small by cancellation are judged on that common scale and not by their own size.
  double largest = 0.0, largest_sum = 0.0;
  for (double o : first_out) largest = std::max(largest, std::abs(o));
  for (std::size_t l = 0; l < L; ++l) largest_sum = std::max({largest_sum, std::abs(first_alpha[l]), std::abs(first_beta[l])});
  for (int i = 1; i < count; ++i) {
    SCOPED_TRACE(sets[i]->name);
    std::vector<double> out(8 * P);
    std::vector<Complex> alpha(L), beta(L);
    sets[i]->synthesise(column, starts, u.data(), v.data(), false, out.data());
    sets[i]->analyse(column, starts, in.data(), false, accumulators.data(), alpha.data(), beta.data());
    EXPECT_CLOSE(out, first_out, 1e-13 * largest);
    EXPECT_CLOSE(alpha, first_alpha, 1e-13 * largest_sum);
    EXPECT_CLOSE(beta, first_beta, 1e-13 * largest_sum);
  }
}

// With spin 6 and largest degree 4 there is no harmonic to sum. This must count as success with
// zero output, not as a refusal.
TEST(SpinTransforms, SpinAboveTheDegreeGivesZerosAndKeepsItsSizes) {
  const std::int32_t B = 5;
  const SamplingGrid grid = make_sampling_grid(B);
  // Drawn with spin 0 so that the low degrees are not cleared: the zeros expected below must come
  // from the spin and not from empty input.
  const std::vector<Complex> e = random_real_layout(B - 1, B - 1, 0, 15);
  // Filled with 7 so that the test fails if the output is merely left alone instead of being set
  // to zero.
  std::vector<double> q(cells(B), 7.0), u(cells(B), 7.0);
  ASSERT_FALSE(spin_synthesise(grid, 6, {}, e.data(), e.data(), e.size(), q.data(), u.data(), q.size()));
  EXPECT_SAME(q, std::vector<double>(cells(B), 0.0));
  std::vector<Complex> e_back(e.size(), 7.0), b_back(e.size(), 7.0);
  ASSERT_FALSE(spin_analyse(grid, 6, {}, u.data(), q.data(), q.size(), e_back.data(), b_back.data(), e.size()));
  EXPECT_SAME(e_back, std::vector<Complex>(e.size()));
}

// Evaluates at the grid's own nodes, where the grid synthesis already gives the answer, and so
// checks the two paths against each other.
TEST(SpinAtPoints, ValuesAtTheGridsNodesAreTheGridSynthesis) {
  for (int s : {0, 1, 2, 3}) {
    SCOPED_TRACE(s);
    const std::int32_t B = 21, lmax = B - 1, N = 2 * B;
    const std::vector<Complex> e = random_real_layout(lmax, lmax, s, 16), b = random_real_layout(lmax, lmax, s, 17);
    std::vector<double> q(cells(B)), u(cells(B));
    const SamplingGrid grid = make_sampling_grid(B);
    // At points, spin 0 gives the plain scalar field without a minus sign, unlike spin_synthesise
    // with spin 0, where Q = -f_E. The expected values therefore come from the scalar transform,
    // and u is not compared.
    if (s == 0) {
      ASSERT_FALSE(synthesise_real(grid, e.data(), e.size(), q.data(), q.size()));
    } else {
      ASSERT_FALSE(spin_synthesise(grid, s, {}, e.data(), b.data(), e.size(), q.data(), u.data(), q.size()));
    }
    // The nodes in a scrambled order, so rings are not runs.
    std::vector<std::size_t> order(cells(B));
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    // A fixed seed starts the generator in the same state on each run, so a failure can be
    // repeated.
    std::shuffle(order.begin(), order.end(), std::mt19937_64(18));
    std::vector<double> theta(order.size()), phi(order.size()), q_expected(order.size()), u_expected(order.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
      // Splits the flat index back into ring and position. With N = 42, index 100 is ring 2,
      // position 16.
      const auto i = static_cast<std::int32_t>(order[k] / static_cast<std::size_t>(N));
      const auto j = static_cast<std::int32_t>(order[k] % static_cast<std::size_t>(N));
      theta[k] = static_cast<double>(exact_theta(B, i));
      phi[k] = static_cast<double>(2 * kPi * j / N);
      q_expected[k] = q[order[k]];
      u_expected[k] = u[order[k]];
    }
    std::vector<double> q_at(order.size()), u_at(order.size());
    // There is no grid to take a default degree from, so lmax is passed explicitly.
    ASSERT_FALSE(synthesise_at(s, {lmax, -1, 3}, e.data(), b.data(), e.size(), theta.data(), phi.data(),
                               theta.size(), q_at.data(), u_at.data(), q_at.size()));
    EXPECT_CLOSE(q_at, q_expected, 1e-12);
    if (s > 0) {
      EXPECT_CLOSE(u_at, u_expected, 1e-12);
    }
  }
}

TEST(SpinAtPoints, PolesAndMirroredAnglesMatchWignersSumFormula) {
  const std::int32_t lmax = 9;
  const double pi = std::numbers::pi;
  // Covers both poles, the equator, a pair mirrored about it (0.3 and pi - 0.3), points 1e-9 from
  // each pole, and one theta that occurs twice with different phi.
  const std::vector<double> theta = {0.0, pi, pi / 2, 0.3, pi - 0.3, 1e-9, pi - 1e-9, 2.0, 0.3};
  // Angles below 0 and above 2 pi are included on purpose. At the poles phi still matters for a
  // nonzero spin: the harmonic with m = -s at the north pole, or m = s at the south pole, does not
  // vanish and keeps its phase.
  const std::vector<double> phi = {0.0, 1.0, 2.0, 0.5, 0.5, 4.0, -3.0, 100.0, 7.0};
  for (int s : {1, 2, 3}) {
    for (int l = s; l <= lmax; l += 3)
      for (int m = 0; m <= std::min(l, 4); ++m) {
        SCOPED_TRACE(::testing::Message() << "s=" << s << " l=" << l << " m=" << m);
        std::vector<Complex> e(real_layout_count(lmax, lmax)), b(e.size());
        e[real_layout_index(lmax, l, m)] = 1.0;
        std::vector<double> q(theta.size()), u(theta.size());
        ASSERT_FALSE(synthesise_at(s, {lmax, -1, 1}, e.data(), b.data(), e.size(), theta.data(), phi.data(),
                                   theta.size(), q.data(), u.data(), q.size()));
        // Q + iU = -(sY_lm + (-1)^m sY_l,-m) for E_lm = 1 (m > 0), -sY_l0 for m = 0.
        std::vector<double> q_expected(theta.size()), u_expected(theta.size());
        for (std::size_t k = 0; k < theta.size(); ++k) {
          Complex value = -spin_harmonic(s, l, m, theta[k], phi[k]);
          // The entry for m > 0 also stands for its partner at -m, so both are summed. Order 0 is
          // its own partner and would be counted twice.
          if (m > 0) value -= (m % 2 ? -1.0 : 1.0) * spin_harmonic(s, l, -m, theta[k], phi[k]);
          q_expected[k] = value.real();
          u_expected[k] = value.imag();
        }
        EXPECT_CLOSE(q, q_expected, 1e-13);
        EXPECT_CLOSE(u, u_expected, 1e-13);
      }
  }
}

TEST(Gradient, OfKnownFunctionsOnTheGridAndAtPoints) {
  // f = cos theta: (-sin theta, 0); f = sin theta cos phi: (cos theta cos phi, -sin phi).
  const std::int32_t B = 6, lmax = B - 1, N = 2 * B;
  struct Known {
    std::int32_t l, m;
    Complex a;
  };
  // The factors undo the normalisation. Y_10 is sqrt(3 / (4 pi)) cos(theta), so sqrt(4 pi / 3)
  // leaves cos(theta). For m = 1 the orders 1 and -1 add up to 2 Re(a Y_11), and 2 sqrt(2 pi / 3)
  // sqrt(3 / (8 pi)) = 1 leaves sin(theta) cos(phi).
  const Known known[] = {{1, 0, std::sqrt(4 * std::numbers::pi / 3)}, {1, 1, -std::sqrt(2 * std::numbers::pi / 3)}};
  for (int which = 0; which < 2; ++which) {
    SCOPED_TRACE(which);
    std::vector<Complex> alm(real_layout_count(lmax, lmax));
    alm[real_layout_index(lmax, known[which].l, known[which].m)] = known[which].a;
    std::vector<double> dt(cells(B)), dp(cells(B)), dt_expected(cells(B)), dp_expected(cells(B));
    std::vector<double> theta(cells(B)), phi(cells(B));
    for (std::int32_t i = 0; i < N; ++i)
      for (std::int32_t j = 0; j < N; ++j) {
        const auto k = static_cast<std::size_t>(i * N + j);
        theta[k] = static_cast<double>(exact_theta(B, i));
        phi[k] = 2 * std::numbers::pi * j / N;
        dt_expected[k] = which == 0 ? -std::sin(theta[k]) : std::cos(theta[k]) * std::cos(phi[k]);
        // The phi component is the derivative divided by sin(theta): for sin(theta) cos(phi) that
        // factor cancels and -sin(phi) remains.
        dp_expected[k] = which == 0 ? 0.0 : -std::sin(phi[k]);
      }
    ASSERT_FALSE(gradient(make_sampling_grid(B), {}, alm.data(), alm.size(), dt.data(), dp.data(), dt.size()));
    EXPECT_CLOSE(dt, dt_expected, 1e-14);
    EXPECT_CLOSE(dp, dp_expected, 1e-14);
    ASSERT_FALSE(gradient_at({lmax, -1, 1}, alm.data(), alm.size(), theta.data(), phi.data(), theta.size(),
                             dt.data(), dp.data(), dt.size()));
    EXPECT_CLOSE(dt, dt_expected, 1e-14);
    EXPECT_CLOSE(dp, dp_expected, 1e-14);
  }
}

// Drives the same synthesis one step at a time and compares it with the single call. The order is
// begin, then step until done.
TEST(SpinTransforms, TheStepwiseFormStopsAnywhereAndFinishesAlike) {
  const std::int32_t B = 40;
  const SamplingGrid grid = make_sampling_grid(B);
  const std::vector<Complex> e = random_real_layout(B - 1, B - 1, 2, 19);
  std::vector<double> q(cells(B)), u(cells(B)), q1(cells(B)), u1(cells(B));
  ASSERT_FALSE(spin_synthesise(grid, 2, {}, e.data(), e.data(), e.size(), q1.data(), u1.data(), q1.size()));
  SpinTransform transform;
  // A transform that was never begun reports not_started when stepped, and it does not count as
  // done, so a loop on spin_done has to check the step's error or it would not end.
  EXPECT_EQ(spin_step(transform), errc::not_started);
  EXPECT_FALSE(spin_done(transform));
  ASSERT_FALSE(begin_spin_synthesis(transform, grid, 2, {}, e.data(), e.data(), e.size(), q.data(), u.data(), q.size()));
  int steps = 0;
  while (!spin_done(transform)) {
    ASSERT_FALSE(spin_step(transform));
    ++steps;
  }
  // Makes sure the work is really divided: a version that did everything in one step would pass
  // the comparison but fail here.
  EXPECT_GT(steps, 4);
  EXPECT_SAME(q, q1);
  // Abandoned half-way: the work goes with the transform.
  SpinTransform abandoned;
  // Reuses q and u, which is possible because they have been compared already. The transform is
  // declared after the arrays and so is destroyed before them, with its work unfinished.
  ASSERT_FALSE(begin_spin_synthesis(abandoned, grid, 2, {}, e.data(), e.data(), e.size(), q.data(), u.data(), q.size()));
  ASSERT_FALSE(spin_step(abandoned));
}

TEST(SpinTransforms, RefusalsComeBeforeAnyWrite) {
  const std::int32_t B = 4;
  const SamplingGrid grid = make_sampling_grid(B);
  const std::size_t n = cells(B), count = real_layout_count(B - 1, B - 1);
  std::vector<Complex> e(count, 1.0), nan_e(count, 1.0);
  nan_e[3] = {std::numeric_limits<double>::quiet_NaN(), 0.0};
  // Eight elements more than the output needs, so a write just past the end shows up as well.
  std::vector<double> q(n + 8, 5.0);
  const auto untouched = [&] { return close(q, std::vector<double>(n + 8, 5.0), 0.0); };
  // expected {} stands for any code that compares equal to invalid_argument.
  struct Refusal {
    const char* what;
    std::error_code error;
    std::error_code expected;
  };
  // A default error code tests false, and the loop below uses that to choose the broader
  // comparison.
  const std::error_code any_invalid{};
  double* u = q.data() + n / 2;  // overlaps q
  std::vector<double> other(n, 5.0);
  // The calls run while this array is being initialised, before the loop looks at any result. A
  // write to q by one of them would therefore be reported under each row, not just its own. For
  // the degree rows, lmax = 4 is one above the limit B - 1 = 3, and mmax = 3 exceeds lmax = 2.
  const Refusal refusals[] = {
      {"short output", spin_synthesise(grid, 2, {}, e.data(), e.data(), count, q.data(), other.data(), n - 1),
       errc::bad_size},
      {"short input", spin_synthesise(grid, 2, {}, e.data(), e.data(), count - 1, q.data(), other.data(), n),
       errc::bad_size},
      {"null", spin_synthesise(grid, 2, {}, e.data(), nullptr, count, q.data(), other.data(), n), errc::null_argument},
      {"outputs overlap", spin_synthesise(grid, 2, {}, e.data(), e.data(), count, q.data(), u, n),
       errc::arrays_overlap},
      {"NaN", spin_synthesise(grid, 2, {}, nan_e.data(), e.data(), count, q.data(), other.data(), n), errc::not_finite},
      {"lmax of B", spin_synthesise(grid, 2, {B, -1, 1}, e.data(), e.data(), count, q.data(), other.data(), n),
       errc::degree_out_of_range},
      {"mmax above lmax", spin_synthesise(grid, 2, {2, 3, 1}, e.data(), e.data(), count, q.data(), other.data(), n),
       errc::degree_out_of_range},
      {"negative spin", spin_synthesise(grid, -1, {}, e.data(), e.data(), count, q.data(), other.data(), n),
       any_invalid},
      {"not a grid", spin_synthesise(make_sampling_grid(0), 2, {}, e.data(), e.data(), count, q.data(), other.data(), n),
       errc::not_a_grid},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    if (r.expected) {
      EXPECT_EQ(r.error, r.expected) << r.error.message();
    } else {
      // Comparing with std::errc tests for equivalence, so a code from another category passes if
      // it maps to invalid_argument.
      EXPECT_EQ(r.error, std::errc::invalid_argument) << r.error.message();
    }
    EXPECT_TRUE(untouched());
  }
  // Analysis: NaN samples, and a point outside [0, pi] at points.
  std::vector<double> nan_q(n, 0.0);
  // An infinite sample must be refused with not_finite just as a NaN is.
  nan_q[5] = std::numeric_limits<double>::infinity();
  std::vector<Complex> e_out(count, 5.0), b_out(count, 5.0);
  EXPECT_EQ(spin_analyse(grid, 1, {}, nan_q.data(), other.data(), n, e_out.data(), b_out.data(), count),
            errc::not_finite);
  EXPECT_SAME(e_out, std::vector<Complex>(count, 5.0));
  // 3.2 lies just above pi, so the second point is out of range while the first is valid; the call
  // must refuse both and leave the first output at 5.
  const double theta[] = {0.5, 3.2}, phi[] = {0.0, 0.0};
  double at[2] = {5.0, 5.0};
  EXPECT_EQ(synthesise_at(0, {B - 1, -1, 1}, e.data(), nullptr, count, theta, phi, 2, at, nullptr, 2),
            std::errc::invalid_argument);
  EXPECT_EQ(synthesise_at(0, {}, e.data(), nullptr, count, theta, phi, 1, at, nullptr, 2), std::errc::invalid_argument)
      << "lmax must be given";
  EXPECT_EQ(at[0], 5.0);
}

}  // namespace
}  // namespace sphgrid
