// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Every writer form (writer_forms.h), pinned in turn: whole files against
// the plain computation, a row's cluster texts against the baseline form's,
// the digits of every count, and the lines against the portable copies. A
// form this machine cannot run is a skipped test that says so.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gridfile/writer/cluster_texts.h"
#include "gridfile/writer/point_cells.h"
#include "gridfile/writer/point_lines.h"
#include "gridfile/writer/writer_forms.h"
#include "gridfile/writer/writer_internals.h"
#include "reference/plain_grid_file.h"
#include "sphgrid/grid/grid.h"
#include "sphgrid/gridfile/gridfile.h"
#include "support/text_compare.h"

namespace sphgrid {
namespace detail {

// Forms by name in the test's listing and its messages.
void PrintTo(WriterForm form, std::ostream* out) { *out << writer_form_name(form); }

}  // namespace detail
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

std::string form_name(const ::testing::TestParamInfo<detail::WriterForm>& info) {
  return detail::writer_form_name(info.param);
}

// Each case runs with its form pinned, and skips where the machine lacks it.
class WriterFormTest : public ::testing::TestWithParam<detail::WriterForm> {
 protected:
  void SetUp() override {
    if (!detail::pin_writer_form(GetParam())) {
      GTEST_SKIP() << "this machine cannot run the " << detail::writer_form_name(GetParam()) << " form";
    }
  }
  void TearDown() override { detail::unpin_writer_form(); }
};

// The forms other than the baseline, each against the baseline.
class VectorFormTest : public WriterFormTest {};

TEST(WriterForms, TheFastestFormThatRunsIsTheDefault) {
  std::string ran;
  std::string skipped;
  detail::WriterForm fastest = detail::WriterForm::baseline;
  for (const detail::WriterForm form : detail::kWriterForms) {
    (detail::writer_form_runs_here(form) ? ran : skipped) += std::string(" ") + detail::writer_form_name(form);
    if (detail::writer_form_runs_here(form)) fastest = form;
  }
  // What CI shows of the forms this machine covers.
  std::cout << "writer forms run here:" << ran << "; cannot run:" << (skipped.empty() ? " none" : skipped) << "\n";
  ASSERT_TRUE(detail::writer_form_runs_here(detail::WriterForm::baseline));
  EXPECT_EQ(detail::writer_form(), fastest);
  for (const detail::WriterForm form : detail::kWriterForms) {
    EXPECT_EQ(detail::pin_writer_form(form), detail::writer_form_runs_here(form)) << detail::writer_form_name(form);
    if (detail::writer_form_runs_here(form)) {
      EXPECT_EQ(detail::writer_form(), form);
    }
    detail::unpin_writer_form();
    EXPECT_EQ(detail::writer_form(), fastest);
  }
}

std::string written_grid_file(std::int32_t B) {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* stream = open_memstream(&data, &size);
  if (stream == nullptr) return "no memory stream";
  const std::error_code error = write_grid_file(stream, make_sampling_grid(B));
  std::fclose(stream);
  std::string text = error ? "write failed: " + error.message() : std::string(data, size);
  std::free(data);
  return text;
}

TEST_P(WriterFormTest, WholeFilesEqualThePlainOnes) {
  for (const std::int32_t B : {0, 1, 2, 3, 5, 13, 64, 101}) {
    ASSERT_SAME_TEXT(plain::plain_grid_file(B), written_grid_file(B)) << "B = " << B;
  }
}

TEST_P(VectorFormTest, ClusterTextsEqualTheBaselines) {
  for (const Widths& c : kCases) {
    const SamplingGrid grid = make_sampling_grid(c.B);
    detail::PointScratch scratch;
    ASSERT_TRUE(detail::prepare_point_scratch_clustered(grid, c.cluster_width, scratch));
    ASSERT_EQ(scratch.form, GetParam());
    const std::size_t bytes = record_bytes(scratch);
    for (std::int32_t i = 0; i < grid.N; ++i) {
      const double sin_theta = row_factors(grid, i).sin_theta;
      scratch.form = detail::WriterForm::baseline;
      const bool baseline = detail::print_cluster_texts(scratch, sin_theta);
      const std::string baseline_texts(scratch.texts.get(), bytes);
      scratch.form = GetParam();
      const std::string where = "B = " + std::to_string(c.B) + ", width " + std::to_string(c.cluster_width) +
                                ", row " + std::to_string(i);
      ASSERT_EQ(baseline, detail::print_cluster_texts(scratch, sin_theta)) << where;
      if (baseline) {
        ASSERT_SAME_TEXT(baseline_texts, std::string(scratch.texts.get(), bytes)) << where;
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
TEST_P(WriterFormTest, ClusterDigitsSpellEveryCount) {
  detail::PointScratch all = digits_scratch(1000001, 0);
  all.form = GetParam();
  detail::print_cluster_digits(all);
  ASSERT_EQ(first_wrong_record(all), "");
  for (std::int32_t count = 1; count <= 33; ++count) {
    detail::PointScratch few = digits_scratch(count, 999990 - static_cast<std::uint32_t>(count));
    few.form = GetParam();
    detail::print_cluster_digits(few);
    ASSERT_EQ(first_wrong_record(few), "") << count << " clusters";
  }
}

// Lines for columns [first, end) in the scratch's form, from its records:
// the first difference from the portable copies, or "".
std::string lines_difference(const detail::PointScratch& scratch, const detail::NumberLine& z, std::int32_t first,
                             std::int32_t end) {
  const std::size_t room = static_cast<std::size_t>(end - first) * detail::kPointLineRoom;
  std::vector<char> portable(room + 1, 0);
  char* portable_end = detail::append_point_lines_portable(portable.data(), scratch.columns.by_cluster,
                                                           scratch.texts.get(), z, first, end);
  const std::string expected(portable.data(), static_cast<std::size_t>(portable_end - portable.data()));
  std::vector<char> fast(room + 1, 0);
  char* fast_end = detail::append_point_lines(fast.data(), scratch.columns.by_cluster, scratch.sign_runs.get(),
                                              scratch.sign_run_count, scratch.texts.get(), z, first, end,
                                              scratch.form == detail::WriterForm::avx512_vbmi);
  return first_difference(expected, std::string(fast.data(), static_cast<std::size_t>(fast_end - fast.data())));
}

TEST_P(WriterFormTest, LinesEqualThePortableCopies) {
  for (const Widths& c : kCases) {
    const SamplingGrid grid = make_sampling_grid(c.B);
    detail::PointScratch scratch;
    ASSERT_TRUE(detail::prepare_point_scratch_clustered(grid, c.cluster_width, scratch));
    for (std::int32_t i = 0; i < grid.N; ++i) {
      const RowFactors factors = row_factors(grid, i);
      if (!detail::print_cluster_texts(scratch, factors.sin_theta)) continue;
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

INSTANTIATE_TEST_SUITE_P(Forms, WriterFormTest, ::testing::ValuesIn(detail::kWriterForms), form_name);
INSTANTIATE_TEST_SUITE_P(Forms, VectorFormTest,
                         ::testing::Values(detail::WriterForm::avx2, detail::WriterForm::avx512_vbmi), form_name);

TEST(PointLines, SignRunsFollowTheColumnsSigns) {
  const SamplingGrid grid = make_sampling_grid(6);
  detail::PointScratch scratch;
  ASSERT_TRUE(detail::prepare_point_scratch(grid, scratch));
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
