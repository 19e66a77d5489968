// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The point section's fast forms against their plain ones, row by row: the
// vector printings of a row's cluster texts against the baseline one, and
// the vector assembly of lines against the portable copies. (The whole
// files are checked against the plain computation in grid_file_test.)
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gridfile/cluster_texts.h"
#include "gridfile/point_cells.h"
#include "gridfile/point_lines.h"
#include "sphgrid/grid/grid.h"
#include "support/text_compare.h"

namespace sphgrid {
namespace {

struct Widths {
  std::int32_t B;
  double cluster_width;
};

// The real width, and a wide one at which many rows fall back to exact
// roundings or to printing every magnitude.
const Widths kCases[] = {{1, detail::kClusterWidth}, {2, detail::kClusterWidth},  {5, detail::kClusterWidth},
                         {13, detail::kClusterWidth}, {64, detail::kClusterWidth}, {101, detail::kClusterWidth},
                         {256, detail::kClusterWidth}, {13, 1e-3},                 {100, 1e-7}};

std::size_t record_bytes(const detail::PointScratch& scratch) {
  return detail::kTextRecord * (static_cast<std::size_t>(scratch.columns.magnitude_count) + 1);
}

// The forms this machine runs, the baseline first.
std::vector<detail::ClusterTextsForm> runnable_cluster_texts_forms() {
  std::vector<detail::ClusterTextsForm> forms;
  for (const auto form : {detail::ClusterTextsForm::baseline, detail::ClusterTextsForm::avx2,
                          detail::ClusterTextsForm::avx512}) {
    if (form <= detail::best_cluster_texts_form()) forms.push_back(form);
  }
  return forms;
}

TEST(PointLines, ClusterTextsAreTheSameInEveryForm) {
  const std::vector<detail::ClusterTextsForm> forms = runnable_cluster_texts_forms();
  if (forms.size() < 2) GTEST_SKIP() << "this machine runs the baseline form only";
  for (const Widths& c : kCases) {
    const SamplingGrid grid = make_sampling_grid(c.B);
    detail::PointScratch scratch;
    ASSERT_TRUE(detail::prepare_point_scratch(grid, c.cluster_width, scratch));
    const std::size_t bytes = record_bytes(scratch);
    for (std::int32_t i = 0; i < grid.N; ++i) {
      const double sin_theta = row_factors(grid, i).sin_theta;
      const bool baseline = detail::print_cluster_texts(scratch, sin_theta, forms[0]);
      const std::string baseline_texts(scratch.texts.get(), bytes);
      for (std::size_t f = 1; f < forms.size(); ++f) {
        const std::string where = "B = " + std::to_string(c.B) + ", row " + std::to_string(i) + ", form " +
                                  std::to_string(static_cast<int>(forms[f]));
        ASSERT_EQ(baseline, detail::print_cluster_texts(scratch, sin_theta, forms[f])) << where;
        if (baseline) {
          ASSERT_SAME_TEXT(baseline_texts, std::string(scratch.texts.get(), bytes)) << where;
        }
      }
    }
  }
}

// Scratch holding count clusters whose millionths are first, first + 1, ...,
// with every byte of the records set to a filler that digits never are.
detail::PointScratch digits_scratch(std::int32_t count, std::uint32_t first) {
  detail::PointScratch scratch;
  scratch.columns.cluster_count = count;
  scratch.cluster_millionths.reset(
      static_cast<std::uint32_t*>(std::malloc(static_cast<std::size_t>(count) * sizeof(std::uint32_t))));
  for (std::int32_t c = 0; c < count; ++c) scratch.cluster_millionths.get()[c] = first + static_cast<std::uint32_t>(c);
  const std::size_t bytes = detail::kTextRecord * (static_cast<std::size_t>(count) + 2);
  scratch.texts.reset(static_cast<char*>(std::malloc(bytes)));
  std::memset(scratch.texts.get(), '#', bytes);
  return scratch;
}

// The first record that is not its cluster's "d.dddddd" followed by the
// untouched filler, or "" (records 0 and count + 1 must stay filler too).
std::string first_wrong_record(const detail::PointScratch& scratch) {
  const std::int32_t count = scratch.columns.cluster_count;
  for (std::int32_t r = 0; r <= count + 1; ++r) {
    std::string expected(detail::kTextRecord, '#');
    if (r >= 1 && r <= count) {
      char digits[16];
      const std::uint32_t m = scratch.cluster_millionths.get()[r - 1];
      std::snprintf(digits, sizeof digits, "%u.%06u", m / 1000000, m % 1000000);
      expected.replace(0, 8, digits);
    }
    const std::string actual(scratch.texts.get() + detail::kTextRecord * static_cast<std::size_t>(r), detail::kTextRecord);
    if (actual != expected) return "record " + std::to_string(r) + ": \"" + actual + "\", expected \"" + expected + "\"";
  }
  return "";
}

// Every count a row's texts can hold (magnitudes are at most 1, so at most
// 10^6 millionths), in every form, in runs whose lengths leave every tail.
TEST(PointLines, ClusterDigitsSpellEveryCountInEveryForm) {
  for (const detail::ClusterTextsForm form : runnable_cluster_texts_forms()) {
    const std::string which = "form " + std::to_string(static_cast<int>(form));
    detail::PointScratch all = digits_scratch(1000001, 0);
    detail::print_cluster_digits(all, form);
    ASSERT_EQ(first_wrong_record(all), "") << which;
    for (std::int32_t count = 1; count <= 33; ++count) {
      detail::PointScratch few = digits_scratch(count, 999990 - static_cast<std::uint32_t>(count));
      detail::print_cluster_digits(few, form);
      ASSERT_EQ(first_wrong_record(few), "") << which << ", " << count << " clusters";
    }
  }
}

// Lines for columns [first, end) by every form this machine runs, from the
// same records: the first difference from the portable copies, or "".
std::string lines_difference(const detail::PointScratch& scratch, const detail::NumberLine& z, std::int32_t first,
                             std::int32_t end) {
  const std::size_t room = static_cast<std::size_t>(end - first) * detail::kPointLineRoom;
  std::vector<char> portable(room + 1, 0);
  char* portable_end = detail::append_point_lines_portable(portable.data(), scratch.columns.by_cluster,
                                                           scratch.texts.get(), z, first, end);
  const std::string expected(portable.data(), static_cast<std::size_t>(portable_end - portable.data()));
  for (const bool with_vbmi : {false, true}) {
    if (with_vbmi && !detail::point_lines_can_use_vbmi()) continue;
    std::vector<char> fast(room + 1, 0);
    char* fast_end = detail::append_point_lines(fast.data(), scratch.columns.by_cluster, scratch.sign_runs.get(),
                                                scratch.sign_run_count, scratch.texts.get(), z, first, end, with_vbmi);
    const std::string difference =
        first_difference(expected, std::string(fast.data(), static_cast<std::size_t>(fast_end - fast.data())));
    if (!difference.empty()) return (with_vbmi ? "AVX-512 VBMI: " : "SSE2: ") + difference;
  }
  return "";
}

TEST(PointLines, VectorLinesEqualThePortableCopies) {
  for (const Widths& c : kCases) {
    const SamplingGrid grid = make_sampling_grid(c.B);
    detail::PointScratch scratch;
    ASSERT_TRUE(detail::prepare_point_scratch(grid, c.cluster_width, scratch));
    for (std::int32_t i = 0; i < grid.N; ++i) {
      const RowFactors factors = row_factors(grid, i);
      if (!detail::print_cluster_texts(scratch, factors.sin_theta, scratch.cluster_texts_form)) continue;
      const detail::NumberLine z = detail::number_line(factors.cos_theta);
      const std::string where = "B = " + std::to_string(c.B) + ", row " + std::to_string(i);
      ASSERT_EQ(lines_difference(scratch, z, 0, grid.N), "") << where;
      // Pieces that start and end inside runs and on their ends, as a
      // block's room splits a row.
      for (std::int32_t r = 0; r < scratch.sign_run_count; ++r) {
        const std::int32_t run_end = scratch.sign_runs.get()[r].end;
        ASSERT_EQ(lines_difference(scratch, z, std::max(0, run_end - 3), std::min(grid.N, run_end + 2)), "") << where;
        ASSERT_EQ(lines_difference(scratch, z, run_end - 1, run_end), "") << where;
      }
    }
  }
}

TEST(PointLines, SignRunsFollowTheColumnsSigns) {
  const SamplingGrid grid = make_sampling_grid(6);
  detail::PointScratch scratch;
  ASSERT_TRUE(detail::prepare_point_scratch(grid, detail::kClusterWidth, scratch));
  std::int32_t begin = 0;
  for (std::int32_t r = 0; r < scratch.sign_run_count; ++r) {
    const detail::SignRun run = scratch.sign_runs.get()[r];
    ASSERT_LT(begin, run.end);
    for (std::int32_t j = begin; j < run.end; ++j) {
      const ColumnFactors factors = column_factors(grid, j);
      const std::uint32_t pattern = (std::signbit(factors.cos_phi) ? 1u : 0u) | (std::signbit(factors.sin_phi) ? 2u : 0u);
      EXPECT_EQ(pattern, run.pattern) << "column " << j;
    }
    if (r > 0) {
      EXPECT_NE(scratch.sign_runs.get()[r - 1].pattern, run.pattern);
    }
    begin = run.end;
  }
  EXPECT_EQ(begin, grid.N);
}

}  // namespace
}  // namespace sphgrid
