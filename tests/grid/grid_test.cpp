// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The sampling grid's geometry and its angle table.
#include <bit>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "grid/errno_code.h"
#include "grid/quadrature_parts.h"
#include "sphgrid/grid/error.h"
#include "sphgrid/grid/grid.h"

namespace sphgrid {
namespace {

TEST(SamplingGrid, ConstantsHaveTheirExactBits) {
  EXPECT_EQ(std::bit_cast<std::uint64_t>(kPolarPi), 0x400921FB54442D11u);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(kAzimuthTwoPi), 0x401921FB54442D18u);
}

TEST(SamplingGrid, SizesFollowB) {
  const struct {
    std::int32_t B, N, polar_divisor, count;
  } cases[] = {{0, 0, 0, 0}, {1, 2, 4, 4}, {2, 4, 8, 16}, {13, 26, 52, 676}, {23170, 46340, 92680, 2147395600}};
  for (const auto& c : cases) {
    const SamplingGrid grid = make_sampling_grid(c.B);
    EXPECT_EQ(grid.B, c.B);
    EXPECT_EQ(grid.N, c.N);
    EXPECT_EQ(grid.polar_divisor, c.polar_divisor);
    EXPECT_EQ(angle_table_count(grid), c.count);
    EXPECT_EQ(angle_table_bytes(grid), std::int64_t{c.count} * 8);
  }
}

TEST(SamplingGrid, ValidParametersRunFromZeroTo23170) {
  EXPECT_TRUE(is_valid_grid_parameter(0));
  EXPECT_TRUE(is_valid_grid_parameter(23170));
  EXPECT_FALSE(is_valid_grid_parameter(-1));
  EXPECT_FALSE(is_valid_grid_parameter(23171));
  EXPECT_FALSE(is_valid_grid_parameter(4294967298));  // 2 once cut to 32 bits
}

TEST(SamplingGrid, AnglesOfBOneUseTheirOwnConstants) {
  const SamplingGrid grid = make_sampling_grid(1);
  EXPECT_EQ(polar_angle(grid, 0), kPolarPi / 4);
  EXPECT_EQ(polar_angle(grid, 1), 3 * kPolarPi / 4);
  EXPECT_NE(polar_angle(grid, 0), std::numbers::pi / 4);
  EXPECT_NE(polar_angle(grid, 1), 3 * std::numbers::pi / 4);
  EXPECT_EQ(azimuth(grid, 0), 0.0);
  EXPECT_EQ(azimuth(grid, 1), std::numbers::pi);
  EXPECT_GT(std::sin(azimuth(grid, 1)), 0.0);
}

TEST(SamplingGrid, AzimuthIsMultipliedBeforeDividingForEveryColumn) {
  // Column 13 of B = 13 lies one ulp above the double nearest pi; a step
  // formed once (2pi/N times j) would land elsewhere.
  const SamplingGrid grid = make_sampling_grid(13);
  EXPECT_EQ(azimuth(grid, 13), 3.1415926535897936);
  EXPECT_EQ(azimuth(grid, 13), std::nextafter(std::numbers::pi, 4.0));
  EXPECT_LT(grid_point(grid, 0, 13).y, 0.0);
}

TEST(SamplingGrid, ZerosOfSineAndCosineStayTinyWithTheirSigns) {
  const SamplingGrid grid = make_sampling_grid(2);
  EXPECT_EQ(grid_point(grid, 0, 0).y, 0.0);
  const double x_at_half_pi = grid_point(grid, 0, 1).x;
  const double x_at_three_half_pi = grid_point(grid, 0, 3).x;
  EXPECT_GT(x_at_half_pi, 0.0);
  EXPECT_LT(x_at_half_pi, 1e-15);
  EXPECT_LT(x_at_three_half_pi, 0.0);
  EXPECT_GT(x_at_three_half_pi, -1e-15);
}

TEST(SamplingGrid, PointsOfBOneAreBuiltFromRowAndColumn) {
  const SamplingGrid grid = make_sampling_grid(1);
  const double pi = azimuth(grid, 1);
  for (std::int32_t i = 0; i < 2; ++i) {
    const double theta = polar_angle(grid, i);
    const GridPoint first = grid_point(grid, i, 0);
    const GridPoint second = grid_point(grid, i, 1);
    EXPECT_EQ(first.x, std::sin(theta));
    EXPECT_EQ(first.y, 0.0);
    EXPECT_EQ(first.z, std::cos(theta));
    EXPECT_EQ(second.x, std::cos(pi) * std::sin(theta));
    EXPECT_EQ(second.y, std::sin(pi) * std::sin(theta));
    EXPECT_EQ(second.z, std::cos(theta));
  }
}

TEST(SamplingGrid, PointsAreUnitVectorsAndPositionsAreRowMajor) {
  for (const std::int32_t B : {1, 2, 7, 64}) {
    const SamplingGrid grid = make_sampling_grid(B);
    std::int32_t expected_position = 0;
    for (std::int32_t i = 0; i < grid.N; ++i) {
      for (std::int32_t j = 0; j < grid.N; ++j) {
        const GridPoint p = grid_point(grid, i, j);
        EXPECT_NEAR(p.x * p.x + p.y * p.y + p.z * p.z, 1.0, 1e-15);
        EXPECT_EQ(cell_position(grid, i, j), expected_position++);
      }
    }
  }
}

TEST(SamplingGrid, RowsAreMiddlesOfEqualBands) {
  const SamplingGrid grid = make_sampling_grid(5);
  EXPECT_NEAR(polar_angle(grid, 0), std::numbers::pi / 20, 1e-14);
  EXPECT_NEAR(polar_angle(grid, grid.N - 1), std::numbers::pi - std::numbers::pi / 20, 1e-14);
  EXPECT_NEAR(azimuth(grid, grid.N - 1), 2 * std::numbers::pi - std::numbers::pi / 5, 1e-14);
}

// The weights integrate every polynomial in cos theta of degree below 2B:
// the integral of cos^k theta sin theta over [0, pi] is 2/(k+1) for even
// k and 0 for odd k.
TEST(SamplingGrid, QuadratureWeightsIntegratePolynomialsInCosTheta) {
  for (const std::int32_t B : {1, 2, 3, 8, 33}) {
    const SamplingGrid grid = make_sampling_grid(B);
    std::vector<double> weights(static_cast<std::size_t>(grid.N));
    ASSERT_FALSE(quadrature_weights(grid, weights.data(), weights.size()));
    EXPECT_EQ(quadrature_weights(grid, weights.data(), weights.size() - 1), std::errc::invalid_argument);
    for (std::int32_t k = 0; k < 2 * B; ++k) {
      double sum = 0.0;
      for (std::int32_t i = 0; i < grid.N; ++i) sum += weights[static_cast<std::size_t>(i)] * std::pow(std::cos(polar_angle(grid, i)), k);
      EXPECT_NEAR(sum, k % 2 == 0 ? 2.0 / (k + 1) : 0.0, 1e-13) << "B = " << B << ", k = " << k;
    }
  }
}

// The weight of row i from its defining sum, term by term in long double,
// each phase reduced exactly: an independent reference for the fast path.
double reference_weight(std::int32_t B, std::int32_t i) {
  const std::int64_t turn = 8 * static_cast<std::int64_t>(B);
  const long double step = std::numbers::pi_v<long double> / (4.0L * B);
  long double sum = 0.0L;
  for (std::int64_t k = B - 1; k >= 0; --k) {
    const std::int64_t phase = ((2 * k + 1) * (2 * i + 1)) % turn;
    sum += std::sin(step * static_cast<long double>(phase)) / static_cast<long double>(2 * k + 1);
  }
  // sin t = sin(pi - t): the smaller angle keeps the prefactor's relative accuracy near the south pole.
  const std::int64_t odd = std::min<std::int64_t>(2 * i + 1, 4 * static_cast<std::int64_t>(B) - (2 * i + 1));
  return static_cast<double>(2.0L / B * std::sin(step * static_cast<long double>(odd)) * sum);
}

// Every row for small B; for large B (primes, and the largest) the rows near
// the poles, where the sum oscillates most, and a spread across the sphere.
TEST(SamplingGrid, QuadratureWeightsMatchTheirSumWithinAnUlpOrTwo) {
  for (const std::int32_t B : {1, 2, 3, 5, 64, 256, 257, 331, 1000, 2048, 7919, kMaxGridParameter}) {
    const SamplingGrid grid = make_sampling_grid(B);
    std::vector<double> weights(static_cast<std::size_t>(grid.N));
    ASSERT_FALSE(quadrature_weights(grid, weights.data(), weights.size()));
    std::vector<std::int32_t> rows;
    for (std::int32_t i = 0; i < grid.N; i += (B <= 64 ? 1 : grid.N / 37)) rows.push_back(i);
    for (std::int32_t i = 0; i < std::min(8, grid.N); ++i) rows.push_back(grid.N - 1 - i);
    for (const std::int32_t i : rows) {
      const double expected = reference_weight(B, i);
      const double weight = weights[static_cast<std::size_t>(i)];
      ASSERT_LE(std::abs(weight - expected), 1e-15 * expected) << "B = " << B << ", row " << i;
    }
  }
}

// Weights made in parts, the rows' terms in uneven stretches taken last
// first (as workers may take them), have the bits of the whole call.
TEST(SamplingGrid, QuadratureWeightsInPartsHaveTheWholeCallsBits) {
  for (const std::int32_t B : {257, 1000, 1009, 2048}) {
    const SamplingGrid grid = make_sampling_grid(B);
    ASSERT_TRUE(detail::weights_in_parts(B));
    std::vector<double> whole(static_cast<std::size_t>(grid.N)), parted(whole.size());
    ASSERT_FALSE(quadrature_weights(grid, whole.data(), whole.size()));
    detail::WeightParts parts;
    ASSERT_FALSE(detail::begin_weight_parts(parts, B));
    for (std::size_t end = static_cast<std::size_t>(B); end > 0;) {
      const std::size_t first = end > 77 ? end - 77 : 0;
      detail::make_weight_terms(parts, first, end);
      end = first;
    }
    ASSERT_FALSE(detail::make_weight_plan(parts));
    detail::finish_weights(parts, parted.data());
    for (std::size_t i = 0; i < whole.size(); ++i)
      ASSERT_EQ(std::bit_cast<std::uint64_t>(parted[i]), std::bit_cast<std::uint64_t>(whole[i])) << "B = " << B << ", row " << i;
  }
  EXPECT_FALSE(detail::weights_in_parts(256));
}

// The first entry that is not theta of its row where that row was recorded
// and zero elsewhere, or -1.
std::int32_t first_wrong_entry(const AngleTable& table, const SamplingGrid& grid,
                               const std::vector<std::int32_t>& recorded_rows) {
  for (std::int32_t k = 0; k < table.count; ++k) {
    const std::int32_t row = k / grid.N;
    const bool recorded = std::find(recorded_rows.begin(), recorded_rows.end(), row) != recorded_rows.end();
    const double expected = recorded ? polar_angle(grid, row) : 0.0;
    if (std::bit_cast<std::uint64_t>(angle_at(table, k)) != std::bit_cast<std::uint64_t>(expected)) return k;
  }
  return -1;
}

TEST(AngleTable, IsZeroFilledAndFreedWhenItGoes) {
  const SamplingGrid grid = make_sampling_grid(3);
  AngleTable table;
  ASSERT_FALSE(create_angle_table(grid, table));
  EXPECT_TRUE(table_fits_grid(table, grid));
  EXPECT_FALSE(table_fits_grid(table, make_sampling_grid(2)));
  ASSERT_EQ(table.count, 36);
  EXPECT_EQ(first_wrong_entry(table, grid, {}), -1);
  record_row_angles(grid, table, 1);
  EXPECT_EQ(first_wrong_entry(table, grid, {1}), -1);
  AngleTable moved = std::move(table);
  EXPECT_EQ(moved.count, 36);
  EXPECT_EQ(angle_at(moved, grid.N), polar_angle(grid, 1));
}

// A table of 8 MiB and more has its rows stored around the cache; the
// entries are the same.
TEST(AngleTable, LargeTablesRecordTheSameRows) {
  for (const std::int32_t B : {511, 512, 600}) {
    const SamplingGrid grid = make_sampling_grid(B);
    AngleTable table;
    ASSERT_FALSE(create_angle_table(grid, table));
    const std::vector<std::int32_t> rows = {0, 1, B, grid.N - 1};
    for (const std::int32_t i : rows) record_row_angles(grid, table, i);
    EXPECT_EQ(first_wrong_entry(table, grid, rows), -1) << "B = " << B;
  }
}

TEST(AngleTable, EmptyTableOfBZeroIsValid) {
  AngleTable table;
  EXPECT_FALSE(create_angle_table(make_sampling_grid(0), table));
  EXPECT_EQ(table.count, 0);
  EXPECT_TRUE(table_fits_grid(table, make_sampling_grid(0)));
}

// The one errno helper: a failing call that left errno unset still fails,
// and an errno value is told from the project's errors that compare equal
// to it (file_locked == EAGAIN as a condition, not as an errno).
TEST(ErrnoCode, FailuresStayFailuresAndErrnoIsToldFromOurOwn) {
  errno = 0;
  const std::error_code unset = detail::last_errno_or_io();
  EXPECT_EQ(unset, std::errc::io_error);
  errno = ENOSPC;
  EXPECT_EQ(detail::last_errno_or_io(), std::errc::no_space_on_device);
  EXPECT_EQ(detail::last_errno_code(), std::errc::no_space_on_device);
  const struct {
    std::error_code error;
    int value;
    bool is_that_errno;
  } cases[] = {
      {detail::errno_code(EAGAIN), EAGAIN, true},
      {make_error_code(errc::file_locked), EAGAIN, false},
      {make_error_code(errc::no_file_beside), ENOENT, false},
      {detail::errno_code(ENOENT), EEXIST, false},
      {std::error_code(EAGAIN, std::system_category()), EAGAIN, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::is_errno(c.error, c.value), c.is_that_errno) << c.error.category().name() << " " << c.error.value();
  }
  EXPECT_EQ(make_error_code(errc::file_locked), std::errc::resource_unavailable_try_again);
}

}  // namespace
}  // namespace sphgrid
