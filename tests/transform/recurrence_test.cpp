// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The recurrence's coefficients against the same definitions worked in
// quadruple precision, and its sectoral starts against frexp and ldexp.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "transform/recurrence.h"

namespace sphgrid {
namespace {

#if defined(__SIZEOF_FLOAT128__)
__extension__ typedef __float128 Quad;

Quad quad_sqrt(Quad x) {
  Quad y = std::sqrt(static_cast<long double>(x));  // two Newton steps from 64 bits
  y = (y + x / y) / 2;
  return (y + x / y) / 2;
}

// |value - exact| in units of the last place of the double nearest unit_of.
double ulps(double value, Quad exact, Quad unit_of) {
  const double nearest = std::fabs(static_cast<double>(unit_of));
  const double unit = std::nextafter(nearest, std::numeric_limits<double>::infinity()) - nearest;
  const Quad difference = static_cast<Quad>(value) - exact;
  return static_cast<double>((difference < 0 ? -difference : difference) / unit);
}

// The largest error of A, G and d in units of the last place (G's in A's
// units: the kernel takes G - A t, and G near 0 has far finer ones) over the
// orders m_first, m_first + m_step, ... <= l_max, against the definitions
// alpha_l = sqrt((4l^2 - 1) / (l^2 - m^2)), d_l = alpha_l / alpha_l-1 d_l-2
// from the same d_m+1, A_l = alpha_l d_l-1 / d_l, G_l = A_l - 2.
struct Worst {
  double A = 0, G = 0, d = 0;
};

using Coefficients = void (*)(std::int32_t, std::int32_t, double*, double*, double*);

Worst worst_coefficients(Coefficients form, std::int32_t l_max, std::int32_t m_first, std::int32_t m_step) {
  const auto size = static_cast<std::size_t>(l_max) + 2;
  std::vector<double> A(size), G(size), d(size);
  Worst worst;
  for (std::int32_t m = m_first; m <= l_max; m += m_step) {
    form(m, l_max, A.data(), G.data(), d.data());
    EXPECT_EQ(d[0], 1.0);
    const Quad mm = static_cast<Quad>(m) * m;
    Quad alpha_before = 0, d_before = 1, d_last = 1;
    for (std::int32_t l = m + 1; l <= l_max; ++l) {
      const auto i = static_cast<std::size_t>(l - m);
      const Quad ll = static_cast<Quad>(l) * l;
      const Quad alpha = quad_sqrt((4 * ll - 1) / (ll - mm));
      const Quad d_l = l == m + 1 ? static_cast<Quad>(d[1]) : alpha / alpha_before * d_before;
      const Quad a = alpha * d_last / d_l;
      worst.A = std::max(worst.A, ulps(A[i], a, a));
      worst.G = std::max(worst.G, ulps(G[i], a - 2, a));
      worst.d = std::max(worst.d, ulps(d[i], d_l, d_l));
      alpha_before = alpha;
      d_before = d_last;
      d_last = d_l;
    }
  }
  return worst;
}
#endif

// Each coefficient within about half a unit of its exact value, in the
// form this processor runs and in the long double one: every fifth order of
// B = 2048, orders of the largest degree a synthesis takes, and the short
// columns whose vectors are partly or wholly the last places'.
TEST(Recurrence, KernelCoefficientsWithinHalfAnUlp) {
#if defined(__SIZEOF_FLOAT128__)
  struct Case {
    std::int32_t l_max, m_first, m_step;
    double most;
  };
  const Case cases[] = {{2047, 0, 5, 0.52}, {32767, 0, 4093, 0.6}, {1, 0, 1, 0.51}, {6, 0, 1, 0.51}, {40, 0, 1, 0.51}};
  for (const Coefficients form : {&detail::kernel_coefficients, &detail::kernel_coefficients_long_double}) {
    const char* name = form == &detail::kernel_coefficients ? "this processor's form" : "long double form";
    for (const Case c : cases) {
      const Worst worst = worst_coefficients(form, c.l_max, c.m_first, c.m_step);
      EXPECT_LE(worst.A, c.most) << name << ": A, l_max " << c.l_max;
      EXPECT_LE(worst.G, c.most) << name << ": G, l_max " << c.l_max;
      EXPECT_LE(worst.d, c.most) << name << ": d, l_max " << c.l_max;
    }
  }
#else
  GTEST_SKIP() << "no quadruple precision type on this compiler and processor";
#endif
}

// d_m+1 is chosen so that the last two d meet: d_l_max = d_l_max-1, to a
// few units of the last place, worked in quadruple precision from the
// d_m+1 each form returns, for short and long columns of both parities.
TEST(Recurrence, LastTwoScalesMeet) {
#if defined(__SIZEOF_FLOAT128__)
  struct Case {
    std::int32_t m, l_max;
  };
  const Case cases[] = {{0, 2}, {0, 3}, {5, 9}, {0, 40}, {3, 41}, {0, 2047}, {1, 2047}, {1000, 2047}, {2040, 2047},
                        {0, 32767}, {30000, 32766}};
  for (const Coefficients form : {&detail::kernel_coefficients, &detail::kernel_coefficients_long_double}) {
    const char* name = form == &detail::kernel_coefficients ? "this processor's form" : "long double form";
    for (const Case c : cases) {
      const auto size = static_cast<std::size_t>(c.l_max - c.m) + 2;
      std::vector<double> A(size), G(size), d(size);
      form(c.m, c.l_max, A.data(), G.data(), d.data());
      const Quad mm = static_cast<Quad>(c.m) * c.m;
      const auto q = [mm](std::int32_t l) { return (4 * static_cast<Quad>(l) * l - 1) / (static_cast<Quad>(l) * l - mm); };
      // D_l = d_l^2 = (q_l / q_l-1) D_l-2.
      Quad D_before = 1, D_last = static_cast<Quad>(d[1]) * d[1];
      for (std::int32_t l = c.m + 2; l <= c.l_max; ++l) {
        const Quad D = q(l) / q(l - 1) * D_before;
        D_before = D_last;
        D_last = D;
      }
      const double apart = static_cast<double>(quad_sqrt(D_last / D_before) - 1);
      // The vector form finds d_m+1 from its double-double products; the
      // long double form's product in doubles gathers a rounding a division.
      const double most = form == &detail::kernel_coefficients && detail::fma_vectors_run() ? 2.5e-16 : 2e-14;
      EXPECT_LE(std::fabs(apart), most) << name << ": m " << c.m << " l_max " << c.l_max;
    }
  }
#else
  GTEST_SKIP() << "no quadruple precision type on this compiler and processor";
#endif
}

// The scaled start equals frexp and ldexp's, bit for bit, from the largest
// sectoral values down to far below the long double range.
TEST(Recurrence, ScaledSectoralMatchesFrexpAndLdexp) {
  std::vector<detail::SectoralValue> powers(detail::kSinePowers);
  std::vector<detail::SectoralValue> prefactors(32768);
  detail::sectoral_prefactors(32767, prefactors.data());
  for (const long double sine : {1.0L, 0.999L, 0.5L, 1e-3L, 3e-5L}) {
    detail::sine_powers(sine, powers.data());
    for (std::int32_t m : {0, 1, 2, 17, 300, 1023, 1024, 4095, 8191, 32767}) {
      const detail::SectoralValue value =
          detail::sectoral_from_powers(prefactors[static_cast<std::size_t>(m)], m, powers.data());
      const detail::ScaledSectoral scaled = detail::scaled_sectoral(value);
      int own = 0;
      const long double fraction = std::frexp(value.mantissa, &own);
      const std::int64_t exponent = value.exponent + own;
      // The fewest steps of 2^S that bring it to 2^-W or above, and no further than 2^R.
      std::int64_t steps = 0;
      while (exponent + steps * detail::kLegendreScaleBits < 1 + detail::kLegendreLiveExponent) ++steps;
      const long double expected = std::ldexp(fraction, static_cast<int>(exponent + steps * detail::kLegendreScaleBits));
      EXPECT_EQ(scaled.scale, -steps) << "sine " << static_cast<double>(sine) << " m " << m;
      EXPECT_EQ(scaled.value, expected) << "sine " << static_cast<double>(sine) << " m " << m;
      EXPECT_LE(std::fabs(expected), static_cast<long double>(detail::kLegendreRescaleAbove));
    }
  }
}

// The double-double advance of a block of starts against the long double
// one: the same scales and values within a unit in the last place, through
// the rescaling of pairs near the pole.
TEST(Recurrence, VectorStartsAgreeWithLongDouble) {
  if (!detail::fma_vectors_run()) GTEST_SKIP() << "no AVX2 with FMA on this processor";
#if defined(__x86_64__)
  constexpr std::size_t n = detail::kStartBlock;
  constexpr std::int32_t steps = 15;
  std::vector<detail::SectoralValue> prefactors(8192), powers(detail::kSinePowers);
  detail::sectoral_prefactors(8191, prefactors.data());
  for (const std::int32_t first : {0, 16, 1008, 4080, 8160}) {
    detail::StartLanes lanes{};
    detail::ScaledSectoral reference[n];
    for (std::size_t j = 0; j < n; ++j) {
      const long double sine = std::sin(static_cast<long double>(2 * j + 1) * 0.0015L);  // down to 1e-3 and below
      detail::sine_powers(sine, powers.data());
      reference[j] = detail::scaled_sectoral(
          detail::sectoral_from_powers(prefactors[static_cast<std::size_t>(first)], first, powers.data()));
      lanes.hi[j] = static_cast<double>(reference[j].value);
      lanes.lo[j] = static_cast<double>(reference[j].value - lanes.hi[j]);
      lanes.scale[j] = static_cast<double>(reference[j].scale);
      lanes.sine_hi[j] = static_cast<double>(sine);
      lanes.sine_lo[j] = static_cast<double>(sine - lanes.sine_hi[j]);
    }
    double factor_hi[steps], factor_lo[steps];
    long double factor[steps];
    for (std::int32_t k = 0; k < steps; ++k) {
      const std::int32_t m = first + 1 + k;
      factor[k] = -std::sqrt(static_cast<long double>(2 * m + 1) / static_cast<long double>(2 * m));
      factor_hi[k] = static_cast<double>(factor[k]);
      factor_lo[k] = static_cast<double>(factor[k] - factor_hi[k]);
    }
    std::vector<double> start(steps * n), scale(steps * n);
    detail::advance_starts_fma(lanes, n, factor_hi, factor_lo, steps, start.data(), scale.data(), n);
    bool rescaled = false;
    for (std::int32_t k = 0; k < steps; ++k) {
      for (std::size_t j = 0; j < n; ++j) {
        const std::int64_t before = reference[j].scale;
        detail::advance_scaled_sectoral(reference[j], factor[k] * (static_cast<long double>(lanes.sine_hi[j]) + lanes.sine_lo[j]));
        rescaled = rescaled || reference[j].scale != before;
        const std::size_t at = static_cast<std::size_t>(k) * n + j;
        const double expected = static_cast<double>(reference[j].value);
        ASSERT_EQ(scale[at], static_cast<double>(reference[j].scale)) << "first " << first << " step " << k << " pair " << j;
        ASSERT_LE(std::fabs(start[at] - expected), std::fabs(expected) * 0x1p-52)
            << "first " << first << " step " << k << " pair " << j;
      }
    }
    if (first == 8160) {
      EXPECT_TRUE(rescaled) << "no pair fell below 2^-W within the run";
    }
  }
#endif
}

// The vector fresh starts against the long double form: the same scales
// and values within a few 1e-16 relative, for every pair of B = 2048 and
// every run's first order, and for the orders a synthesis reaches up to
// 2^15 at sines down to the pole's; pairs of one block each in their lane.
TEST(Recurrence, FreshVectorStartsAgreeWithLongDouble) {
  if (!detail::fma_vectors_run()) GTEST_SKIP() << "no AVX2 with FMA on this processor";
#if defined(__x86_64__)
  constexpr std::size_t n = detail::kStartBlock;
  struct Case {
    std::vector<long double> sines;
    std::vector<std::int32_t> orders;
    double most;  // the long double form's own error: each squaring doubles it, 2^k 2^-64 at power k
  };
  Case grid;  // B = 2048's pairs, theta = (2i + 1) pi / 4B
  constexpr std::int32_t B = 2048;
  for (std::int32_t i = 0; i < B; ++i)
    grid.sines.push_back(std::sin(std::numbers::pi_v<long double> * (2 * i + 1) / (4 * B)));
  for (std::int32_t m = 0; m < B; m += 16) grid.orders.push_back(m);
  grid.most = 4e-16;
  Case wide;
  wide.most = 2.5e-15;
  for (const long double sine : {1.0L, 0.999L, 0.5L, 1e-3L, 3e-5L, 1e-300L}) wide.sines.push_back(sine);
  wide.sines.resize(n, 0.25L);
  for (const std::int32_t m : {0, 1, 2, 17, 300, 1023, 1024, 4095, 8191, 16384, 32767}) wide.orders.push_back(m);
  std::vector<detail::SectoralValue> prefactors(32768), powers(detail::kSinePowers);
  detail::sectoral_prefactors(32767, prefactors.data());
  double worst = 0.0;
  for (const Case* each : {&grid, &wide}) {
    const Case& c = *each;
    const std::size_t P = c.sines.size();
    std::vector<double> hi(P * detail::kSinePowers), lo(hi.size()), exponent(hi.size()), sine_hi(P), sine_lo(P);
    const detail::SinePowerLanes lanes{hi.data(), lo.data(), exponent.data(), sine_hi.data(), sine_lo.data(), P};
    for (std::size_t p = 0; p < P; ++p) detail::fill_sine_power_lanes(c.sines[p], lanes, p);
    for (const std::int32_t m : c.orders) {
      const detail::SectoralValue& prefactor = prefactors[static_cast<std::size_t>(m)];
      for (std::size_t p0 = 0; p0 < P; p0 += n) {
        detail::StartLanes starts{};
        detail::fresh_starts_fma(prefactor, m, lanes, p0, starts);
        for (std::size_t j = 0; j < n; ++j) {
          detail::sine_powers(c.sines[p0 + j], powers.data());
          const detail::ScaledSectoral expected = detail::scaled_sectoral(detail::sectoral_from_powers(prefactor, m, powers.data()));
          ASSERT_EQ(starts.scale[j], static_cast<double>(expected.scale)) << "m " << m << " pair " << p0 + j;
          ASSERT_EQ(static_cast<long double>(starts.sine_hi[j]) + starts.sine_lo[j], c.sines[p0 + j]) << "pair " << p0 + j;
          const long double got = static_cast<long double>(starts.hi[j]) + starts.lo[j];
          const double relative = static_cast<double>(std::fabs(got - expected.value) / std::fabs(expected.value));
          ASSERT_LE(relative, c.most) << "m " << m << " pair " << p0 + j;
          if (&c == &grid) worst = std::max(worst, relative);
        }
      }
    }
  }
  std::ostringstream text;
  text << worst;
  RecordProperty("largest_relative_difference_B2048", text.str());
#endif
}

// The growth between two checks of scaled lanes stays below the bound the
// scaled window is derived from: |Q| grows by at most A_l + 1 a step, over
// every run of kLegendreQuietRun steps, for the largest orders (where it is
// largest) and for lower ones.
TEST(Recurrence, GrowthBetweenChecksStaysBelowTheBound) {
  for (const std::int32_t m : {0, 100, 4000, 8000, 30000, 32700, 32766}) {
    const std::int32_t l_max = 32767;
    const auto length = static_cast<std::size_t>(l_max - m + 1);
    std::vector<double> A(length), G(length), d(length);
    detail::kernel_coefficients(m, l_max, A.data(), G.data(), d.data());
    double worst = 0.0;
    for (std::int32_t from = m; from + detail::kLegendreQuietRun <= l_max && from < m + 64; ++from) {
      double bits = 0.0;
      for (std::int32_t l = from + 1; l <= from + detail::kLegendreQuietRun; ++l)
        bits += std::log2(std::fabs(A[static_cast<std::size_t>(l - m)]) + 1.0);
      worst = std::max(worst, bits);
    }
    EXPECT_LT(worst, detail::kQuietGrowthBits) << "m " << m;
  }
}

}  // namespace
}  // namespace sphgrid
