// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Analysis of samples read in place: float or double, complex or real, in
// any element strides (transposed, reversed, padded, interleaved maps,
// broadcast), bit for bit what the row-major double samples give, for
// every worker count; and the layouts that are refused.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "sphgrid/transform/transform.h"

namespace sphgrid {
namespace {

using Complex = std::complex<double>;

std::size_t cells_of(std::int32_t B) { return 4 * static_cast<std::size_t>(B) * static_cast<std::size_t>(B); }

// Random samples that floats hold exactly, so that either type gives the same doubles.
std::vector<double> float_exact_samples(std::size_t count, std::uint32_t seed) {
  std::mt19937 engine(seed);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::vector<double> values(count);
  for (double& v : values) v = static_cast<double>(normal(engine));
  return values;
}

// The reference: row-major double samples, real (one value a sample) or
// complex (two), through the forms without a layout.
std::vector<Complex> row_major_analysis(std::int32_t B, bool real, const TransformOptions& options, std::size_t maps,
                                        const std::vector<double>& parts) {
  const SamplingGrid grid = make_sampling_grid(B);
  const std::size_t count = real ? real_layout_count(B - 1, B - 1) : complex_layout_count(B - 1);
  std::vector<Complex> alm(maps * count);
  if (real) {
    EXPECT_FALSE(analyse_real(grid, options, maps, parts.data(), parts.size(), alm.data(), alm.size()));
  } else {
    const auto* values = reinterpret_cast<const Complex*>(parts.data());
    EXPECT_FALSE(analyse(grid, options, maps, values, parts.size() / 2, alm.data(), alm.size()));
  }
  return alm;
}

// Runs a begun transform to its end.
std::error_code run(Transform& transform, std::error_code begun) {
  std::error_code error = begun;
  while (!error && !transform_done(transform)) error = transform_step(transform);
  return error;
}

// The layout's analysis of the buffer, T being float, double or their complex.
template <class T>
std::error_code layout_analysis(std::int32_t B, const TransformOptions& options, std::size_t maps,
                                const std::vector<T>& buffer, const SampleLayout& layout, std::vector<Complex>& alm) {
  const SamplingGrid grid = make_sampling_grid(B);
  Transform transform;
  if constexpr (std::is_floating_point_v<T>) {
    return run(transform, begin_real_analysis(transform, grid, options, maps, buffer.data(), buffer.size(), layout,
                                              alm.data(), alm.size()));
  } else {
    return run(transform, begin_analysis(transform, grid, options, maps, buffer.data(), buffer.size(), layout,
                                         alm.data(), alm.size()));
  }
}

// The row-major samples (real parts, or real and imaginary parts) placed
// where the layout reads them, in a buffer of size elements of T.
template <class T>
std::vector<T> placed(std::int32_t B, std::size_t maps, const std::vector<double>& parts, const SampleLayout& layout,
                      std::size_t size) {
  const auto N = static_cast<std::ptrdiff_t>(2 * B);
  std::vector<T> buffer(size, T(-7));  // what no sample is, so that a wrong read shows
  for (std::size_t map = 0; map < maps; ++map) {
    for (std::ptrdiff_t i = 0; i < N; ++i) {
      for (std::ptrdiff_t j = 0; j < N; ++j) {
        const std::size_t k = map * cells_of(B) + static_cast<std::size_t>(i * N + j);
        const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(layout.origin) +
                                  static_cast<std::ptrdiff_t>(map) * layout.map_stride + i * layout.row_stride +
                                  j * layout.column_stride;
        if constexpr (std::is_floating_point_v<T>) {
          buffer[static_cast<std::size_t>(at)] = static_cast<T>(parts[k]);
        } else {
          using Part = typename T::value_type;
          buffer[static_cast<std::size_t>(at)] = T(static_cast<Part>(parts[2 * k]), static_cast<Part>(parts[2 * k + 1]));
        }
      }
    }
  }
  return buffer;
}

// A layout by name, for maps maps of N x N, and the buffer length it needs.
struct NamedLayout {
  const char* what;
  SampleLayout layout;
  std::size_t size;
};

std::vector<NamedLayout> layouts(std::int32_t B, std::size_t maps) {
  const auto N = static_cast<std::ptrdiff_t>(2 * B);
  const auto k = static_cast<std::ptrdiff_t>(maps);
  const auto cells = N * N;
  const auto whole = static_cast<std::size_t>(k * cells);
  const auto at = [](std::ptrdiff_t v) { return static_cast<std::size_t>(v); };
  return {
      {"row-major", row_major_samples(B), whole},
      {"each map transposed (Fortran order)", {0, cells, 1, N}, whole},
      {"maps last, (N, N, k)", {0, 1, N * k, k}, whole},
      {"rows reversed", {at(N - 1) * at(N), cells, -N, 1}, whole},
      {"columns reversed and maps reversed", {at((k - 1) * cells + N - 1), -cells, N, -1}, whole},
      {"every other column of padded rows", {3, (2 * N + 5) * N, 2 * N + 5, 2}, at(k * (2 * N + 5) * N)},
  };
}

// Every layout, in either type and kind, with a batch and several workers,
// gives bit for bit the coefficients of the row-major double samples.
TEST(SampleLayouts, EveryLayoutGivesTheRowMajorBits) {
  for (const std::int32_t B : {12, 33}) {
    for (const std::size_t maps : {1u, 3u}) {
      for (const bool real : {true, false}) {
        const std::vector<double> parts = float_exact_samples(maps * cells_of(B) * (real ? 1 : 2), 7);
        for (const std::int32_t workers : {1, 3}) {
          const TransformOptions options{-1, -1, workers};
          const std::vector<Complex> expected = row_major_analysis(B, real, options, maps, parts);
          for (const NamedLayout& l : layouts(B, maps)) {
            for (const bool single : {false, true}) {
              std::vector<Complex> alm(expected.size(), Complex{9.0, 9.0});
              std::error_code error;
              if (real && single) {
                error = layout_analysis(B, options, maps, placed<float>(B, maps, parts, l.layout, l.size), l.layout, alm);
              } else if (real) {
                error = layout_analysis(B, options, maps, placed<double>(B, maps, parts, l.layout, l.size), l.layout, alm);
              } else if (single) {
                error = layout_analysis(B, options, maps, placed<std::complex<float>>(B, maps, parts, l.layout, l.size),
                                        l.layout, alm);
              } else {
                error = layout_analysis(B, options, maps, placed<Complex>(B, maps, parts, l.layout, l.size), l.layout, alm);
              }
              const std::string where = std::string(l.what) + ", B = " + std::to_string(B) + ", " +
                                        std::to_string(maps) + " maps, " + (real ? "real " : "complex ") +
                                        (single ? "float" : "double") + ", " + std::to_string(workers) + " workers";
              ASSERT_FALSE(error) << where << ": " << error.message();
              for (std::size_t i = 0; i < alm.size(); ++i)
                ASSERT_EQ(std::memcmp(&alm[i], &expected[i], sizeof(Complex)), 0)
                    << where << ": first difference at coefficient " << i;
            }
          }
        }
      }
    }
  }
}

// Zero strides read one value many times, as numpy's broadcast arrays
// hold them: one map for every map of a batch, one value for every column.
TEST(SampleLayouts, BroadcastStridesReadOneValueManyTimes) {
  const std::int32_t B = 10;
  const std::size_t N = 20;
  const std::size_t maps = 3;
  const std::size_t count = real_layout_count(B - 1, B - 1);
  const TransformOptions options{};
  const std::vector<double> one = float_exact_samples(cells_of(B), 3);
  std::vector<double> repeated;
  for (std::size_t map = 0; map < maps; ++map) repeated.insert(repeated.end(), one.begin(), one.end());
  std::vector<Complex> alm(maps * count);
  ASSERT_FALSE(layout_analysis(B, options, maps, one, SampleLayout{0, 0, static_cast<std::ptrdiff_t>(N), 1}, alm));
  EXPECT_EQ(alm, row_major_analysis(B, true, options, maps, repeated)) << "one map for three";

  std::vector<float> column(N);
  std::vector<double> rows(cells_of(B));
  for (std::size_t i = 0; i < N; ++i) {
    column[i] = static_cast<float>(one[i]);
    std::fill(rows.begin() + static_cast<std::ptrdiff_t>(i * N), rows.begin() + static_cast<std::ptrdiff_t>((i + 1) * N), one[i]);
  }
  std::vector<Complex> constant_rows(count);
  ASSERT_FALSE(layout_analysis(B, options, 1, column, SampleLayout{0, 0, 1, 0}, constant_rows));
  EXPECT_EQ(constant_rows, row_major_analysis(B, true, options, 1, rows)) << "one value a row";
}

// Layouts that reach outside the array, or whose reach overflows, are
// bad_size; one whose reach meets the coefficients is arrays_overlap; a
// NaN or an infinity anywhere in the reach of a strided float batch is
// not_finite. Each leaves the coefficients as they were.
TEST(SampleLayouts, RefusesWhatItCannotReadSoundly) {
  const std::int32_t B = 6;
  const auto N = std::ptrdiff_t{12};
  const SamplingGrid grid = make_sampling_grid(B);
  const std::size_t count = real_layout_count(B - 1, B - 1);
  const std::size_t cells = cells_of(B);
  constexpr std::ptrdiff_t huge = std::numeric_limits<std::ptrdiff_t>::max();
  std::vector<float> values(2 * cells + 64, 0.5f);
  std::vector<Complex> alm(2 * count, Complex{0.25, 0.25});
  const struct {
    const char* what;
    std::size_t maps;
    SampleLayout layout;
    std::size_t value_count;
    errc expected;
  } cases[] = {
      {"one element past the array", 1, row_major_samples(B), cells - 1, errc::bad_size},
      {"a reversed row reaching below the start", 1, {N - 2, N * N, N, -1}, cells, errc::bad_size},
      {"rows reversed from the first row", 1, {0, N * N, -N, 1}, cells, errc::bad_size},
      {"a second map past the array", 2, {0, static_cast<std::ptrdiff_t>(cells) + 1, N, 1}, 2 * cells, errc::bad_size},
      {"an origin past the array", 1, {values.size(), 0, 0, 0}, values.size(), errc::bad_size},
      {"a stride whose reach overflows", 1, {0, 0, huge / 4, 1}, values.size(), errc::bad_size},
      {"a map stride whose reach overflows", 3, {0, huge / 2 + 1, N, 1}, values.size(), errc::bad_size},
      {"an origin above every offset", 1, {static_cast<std::size_t>(huge) + 1, 0, 0, 0}, values.size(),
       errc::bad_size},
  };
  for (const auto& c : cases) {
    Transform transform;
    const std::error_code error = begin_real_analysis(transform, grid, TransformOptions{}, c.maps, values.data(),
                                                      c.value_count, c.layout, alm.data(), c.maps * count);
    EXPECT_EQ(error, c.expected) << c.what << ": " << error.message();
    EXPECT_EQ(transform_step(transform), errc::not_started) << c.what;
  }
  // Coefficients between the samples of every other column: refused, as
  // anything within the reach of the samples is.
  std::vector<double> shared(4 * cells + 4 * count + 8, 0.5);
  Transform transform;
  EXPECT_EQ(begin_real_analysis(transform, grid, TransformOptions{}, 1, shared.data(), shared.size(),
                                SampleLayout{0, 0, 4 * N, 2}, reinterpret_cast<Complex*>(shared.data() + 1),
                                count),
            errc::arrays_overlap);
  EXPECT_TRUE(std::all_of(alm.begin(), alm.end(), [](Complex a) { return a == Complex{0.25, 0.25}; }));

  // Transposed float maps: a NaN as the second map's last sample, an
  // infinity in the first map's first column, each found before any write.
  for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    for (const std::int32_t workers : {1, 3}) {
      std::vector<float> maps(2 * cells, 0.5f);
      maps[std::isnan(bad) ? 2 * cells - 1 : 3] = bad;
      Transform begun;
      const std::error_code error = run(begun, begin_real_analysis(begun, grid, TransformOptions{-1, -1, workers}, 2,
                                                                   maps.data(), maps.size(), SampleLayout{0, N * N, 1, N},
                                                                   alm.data(), alm.size()));
      EXPECT_EQ(error, errc::not_finite) << bad << ", " << workers << " workers";
      EXPECT_TRUE(std::all_of(alm.begin(), alm.end(), [](Complex a) { return a == Complex{0.25, 0.25}; }));
    }
  }
}

}  // namespace
}  // namespace sphgrid
