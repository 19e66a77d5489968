// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The grid file writer: fixed files, the plain computation for many B, and
// the angle table it fills. Big texts are compared line by line, so that
// a failure names the first line that differs.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sphgrid/gridfile/gridfile.h"
#include "gridfile/writer/column_magnitudes.h"
#include "gridfile/writer/writer_internals.h"
#include "gridfile/writer/writer_scratch.h"
#include "reference/plain_grid_file.h"
#include "support/text_compare.h"

namespace sphgrid {
namespace {

// Compares the text the grid file writer produces with short fixed files, with a plain reference
// computation and with the size and progress the library announces. The helpers build a grid from
// B, let the writer print into a memory stream and hand back the text, so no test here needs a
// file on disk. Most comparisons go through the path that fills an angle table, and others repeat
// the work without a table, in steps, or by driving the writer's internal point routines directly.
// Error cases look at the returned code and, for a mismatched table, at the text as well.
struct WrittenFile {
  std::string text;
  std::error_code error;
};

// A null table selects the overload that takes none. The stream must be closed before data and
// size are read, since open_memstream only brings them up to date on a flush or close. The buffer
// is then the caller's to free, after the string has copied it.
WrittenFile write_to_memory(const SamplingGrid& grid, AngleTable* table) {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* stream = open_memstream(&data, &size);
  const std::error_code error = table != nullptr ? write_grid_file(stream, grid, *table) : write_grid_file(stream, grid);
  std::fclose(stream);
  WrittenFile file{std::string(data, size), error};
  std::free(data);
  return file;
}

// Failures come back as a short text in place of the file, so a comparison fails and shows the
// reason.
std::string grid_file(std::int32_t B) {
  const SamplingGrid grid = make_sampling_grid(B);
  AngleTable table;
  if (create_angle_table(grid, table)) return "table not allocated";
  const WrittenFile file = write_to_memory(grid, &table);
  return file.error ? "write failed" : file.text;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  // getline drops each newline, and a newline at the very end adds no empty line, so the vector's
  // size is the file's line count.
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// Line n of the file, counted from 1 as the format counts them.
const std::string& line(const std::vector<std::string>& lines, std::size_t n) { return lines.at(n - 1); }

TEST(GridFile, BZeroIsTheHeaderAlone) { EXPECT_EQ(grid_file(0), "1\n0\n"); }

TEST(GridFile, BOneIsTenKnownLines) {
  EXPECT_EQ(grid_file(1),
            "1\n2\n"
            "0.707107 0.000000 0.707107\n"
            "-0.707107 0.000000 0.707107\n"
            "0.707107 0.000000 -0.707107\n"
            "-0.707107 0.000000 -0.707107\n"
            "0.785398\n0.785398\n2.356194\n2.356194\n");
}

// N is 4, so column 3 lies at 270 degrees. The cosine of that angle as a double is a tiny negative
// number, which prints as -0.000000, while column 1, at 90 degrees, gives a tiny positive one.
TEST(GridFile, BTwoHasItsNegativeZerosInColumnThreeOnly) {
  EXPECT_EQ(grid_file(2),
            "1\n4\n"
            "0.382683 0.000000 0.923880\n"
            "0.000000 0.382683 0.923880\n"
            "-0.382683 0.000000 0.923880\n"
            "-0.000000 -0.382683 0.923880\n"
            "0.923880 0.000000 0.382683\n"
            "0.000000 0.923880 0.382683\n"
            "-0.923880 0.000000 0.382683\n"
            "-0.000000 -0.923880 0.382683\n"
            "0.923880 0.000000 -0.382683\n"
            "0.000000 0.923880 -0.382683\n"
            "-0.923880 0.000000 -0.382683\n"
            "-0.000000 -0.923880 -0.382683\n"
            "0.382683 0.000000 -0.923880\n"
            "0.000000 0.382683 -0.923880\n"
            "-0.382683 0.000000 -0.923880\n"
            "-0.000000 -0.382683 -0.923880\n"
            "0.392699\n0.392699\n0.392699\n0.392699\n"
            "1.178097\n1.178097\n1.178097\n1.178097\n"
            "1.963495\n1.963495\n1.963495\n1.963495\n"
            "2.748894\n2.748894\n2.748894\n2.748894\n");
}

TEST(GridFile, BThirteenPrintsColumnThirteensTinyNegativeY) {
  const std::vector<std::string> lines = lines_of(grid_file(13));
  // N is 26, so there are 676 cells, each with one point line and one angle line: 2 + 2 * 676 =
  // 1354.
  ASSERT_EQ(lines.size(), 1354u);
  EXPECT_EQ(line(lines, 16), "-0.060378 -0.000000 0.998176");
  for (std::int32_t i = 0; i < 26; ++i) {
    const std::string& point = line(lines, 3 + static_cast<std::size_t>(i) * 26 + 13);
    EXPECT_NE(point.find(" -0.000000 "), std::string::npos) << point;
  }
}

TEST(GridFile, LineLengthsDependOnSignsAlone) {
  const std::vector<std::string> lines = lines_of(grid_file(9));
  const std::size_t cells = 18 * 18;
  ASSERT_EQ(lines.size(), 2 + 2 * cells);
  for (std::size_t n = 3; n < 3 + cells; ++n) {
    const auto minus_signs = static_cast<std::size_t>(std::count(line(lines, n).begin(), line(lines, n).end(), '-'));
    // Three numbers of 8 characters and two spaces make 26, and each minus sign adds one.
    EXPECT_EQ(line(lines, n).size(), 26 + minus_signs) << line(lines, n);
  }
  // Angles lie between 0 and pi, so they have one digit before the point and no sign.
  for (std::size_t n = 3 + cells; n <= lines.size(); ++n) EXPECT_EQ(line(lines, n).size(), 8u);
}

TEST(GridFile, EqualsThePlainComputationForEveryBUpTo64) {
  for (std::int32_t B = 0; B <= 64; ++B) ASSERT_SAME_TEXT(plain::plain_grid_file(B), grid_file(B)) << "B = " << B;
}

TEST(GridFile, EqualsThePlainComputationForLargerB) {
  for (const std::int32_t B : {97, 128, 255, 333, 512}) ASSERT_SAME_TEXT(plain::plain_grid_file(B), grid_file(B)) << "B = " << B;
}

// The point lines of the plain file: after the two header lines, N*N lines.
std::string plain_point_section(std::int32_t B) {
  const std::string file = plain::plain_grid_file(B);
  // The inner find stops at the first newline and the outer one at the second. For B = 1 these are
  // at offsets 1 and 3, so the points start at offset 4.
  std::size_t start = file.find('\n', file.find('\n') + 1) + 1;
  std::size_t end = start;
  // N * N equals 4 * B * B, computed in 64 bits so that the product cannot overflow a 32-bit
  // integer.
  for (std::int64_t n = 0; n < std::int64_t{4} * B * B; ++n) end = file.find('\n', end) + 1;
  return file.substr(start, end - start);
}

// Calls the writer's internal steps itself, because the cluster width is not a parameter of
// write_grid_file. Rows must go in ascending order, and the block must be flushed before the
// stream is closed, or its last bytes would be missing from the text.
std::string point_section(std::int32_t B, double cluster_width) {
  const SamplingGrid grid = make_sampling_grid(B);
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* stream = open_memstream(&data, &size);
  detail::WriterScratch scratch;
  if (!detail::allocate_block(scratch.block, grid_file_size(grid)) ||
      !detail::prepare_point_scratch_clustered(grid, cluster_width, scratch.points)) {
    return "scratch not allocated";
  }
  detail::attach_block_stream(scratch.block, stream);
  for (std::int32_t i = 0; i < grid.N; ++i) detail::write_point_row(scratch.block, grid, scratch.points, nullptr, i);
  const int error = detail::flush_block(scratch.block);
  std::fclose(stream);
  std::string text = error == 0 ? std::string(data, size) : "write failed";
  std::free(data);
  return text;
}

// Clusters whose ends print differently are rare at the real width; wide
// clusters split in most rows, and every width must print the same text.
TEST(GridFile, PointSectionIsTheSameForEveryClusterWidth) {
  for (const std::int32_t B : {5, 13, 64, 100}) {
    // The expected text comes from the plain computation rather than from one of the widths, so a
    // mistake shared by all widths still shows.
    const std::string expected = plain_point_section(B);
    for (const double width : {0.0, 1e-9, 1e-3, 0.05, 2.0}) {
      EXPECT_SAME_TEXT(expected, point_section(B, width)) << "B = " << B << ", width = " << width;
    }
  }
}

TEST(GridFile, FillsTheAngleTableWithEachCellsPolarAngle) {
  const SamplingGrid grid = make_sampling_grid(6);
  AngleTable table;
  ASSERT_FALSE(create_angle_table(grid, table));
  write_to_memory(grid, &table);
  for (std::int32_t i = 0; i < grid.N; ++i) {
    // The angle depends on the row alone, and the doubles must be exactly equal, not merely close.
    for (std::int32_t j = 0; j < grid.N; ++j) EXPECT_EQ(angle_at(table, cell_position(grid, i, j)), polar_angle(grid, i));
  }
}

// Without a table the angle section comes from each row's polar angle.
TEST(GridFile, WithoutATableTheFileIsTheSame) {
  for (const std::int32_t B : {0, 1, 2, 13, 64}) {
    const WrittenFile file = write_to_memory(make_sampling_grid(B), nullptr);
    EXPECT_FALSE(file.error) << "B = " << B;
    EXPECT_SAME_TEXT(grid_file(B), file.text) << "B = " << B;
  }
}

TEST(GridFile, TableOfAnotherGridIsRefusedWithNothingWritten) {
  const struct {
    std::int32_t table_B;
    std::int32_t grid_B;
  } cases[] = {{1, 2}, {3, 2}, {0, 1}};
  // The tables tried are too small, too large and empty. The empty text shows that the check comes
  // before the first byte is written.
  for (const auto& c : cases) {
    AngleTable table;
    ASSERT_FALSE(create_angle_table(make_sampling_grid(c.table_B), table));
    const WrittenFile file = write_to_memory(make_sampling_grid(c.grid_B), &table);
    EXPECT_EQ(file.error, std::errc::invalid_argument) << c.table_B << " for " << c.grid_B;
    EXPECT_EQ(file.text, "");
  }
  AngleTable moved_from;
  ASSERT_FALSE(create_angle_table(make_sampling_grid(2), moved_from));
  AngleTable taken = std::move(moved_from);
  // Moving leaves the source without its contents, so it no longer fits even the grid it was
  // created for.
  EXPECT_EQ(write_to_memory(make_sampling_grid(2), &moved_from).error, std::errc::invalid_argument);
}

// Steps go about one block at a time, and the exact size is known up front.
// The size a save reserves ahead is the written file's, byte for byte: too
// small and the disk may fill mid-way unannounced, too big and blocks stay
// allocated past the file's end.
TEST(GridFile, SizeReservedAheadIsTheWrittenFilesSize) {
  for (const std::int32_t B : {0, 1, 2, 3, 7, 13, 64, 100, 257}) {
    const SamplingGrid grid = make_sampling_grid(B);
    // For B = 1 the size is 4 header bytes, 27 + 28 + 28 + 29 for the points and 4 * 9 for the
    // angles, 152 in all. Minus signs count, so the number of lines alone does not give it.
    EXPECT_EQ(grid_file_size(grid), write_to_memory(grid, nullptr).text.size()) << "B = " << B;
  }
}

TEST(GridFile, StepsReportProgressUpToTheExactSize) {
  for (const std::int32_t B : {0, 1, 13, 300}) {
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* stream = open_memstream(&data, &size);
    GridFileWriter writer;
    WriteProgress progress;
    ASSERT_FALSE(begin_grid_file_writer(writer, stream, make_sampling_grid(B), progress));
    EXPECT_EQ(progress.done, 0u);
    EXPECT_EQ(progress.total, grid_file_size(make_sampling_grid(B)));
    std::uint64_t previous = 0;
    int steps = 0;
    // The step limit ends the loop if a writer stops making progress. Even B = 0 has 4 bytes to
    // write, so the body runs at least once.
    while (progress.done < progress.total && steps < 100000) {
      ASSERT_FALSE(grid_file_writer_done(writer));
      ASSERT_FALSE(grid_file_writer_step(writer, progress));
      EXPECT_GT(progress.done, previous);
      EXPECT_LE(progress.done - previous, 2 * detail::kBlockSize);
      previous = progress.done;
      ++steps;
    }
    EXPECT_TRUE(grid_file_writer_done(writer));
    EXPECT_FALSE(finish_grid_file_writer(writer));
    std::fclose(stream);
    // size is reliable only after the fclose above.
    EXPECT_EQ(progress.total, size) << "B = " << B;
    EXPECT_SAME_TEXT(grid_file(B), std::string(data, size)) << "B = " << B;
    std::free(data);
  }
}

TEST(GridFile, ReportsTheFirstFailedWriteAndStops) {
  // On Linux this device opens normally but fails every write with ENOSPC. At B = 300 the text is
  // over 12 million bytes, far more than stdio usually buffers, so the failure arises while
  // writing is still under way.
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  const SamplingGrid grid = make_sampling_grid(300);
  AngleTable table;
  ASSERT_FALSE(create_angle_table(grid, table));
  EXPECT_EQ(write_grid_file(full, grid, table), std::errc::no_space_on_device);
  std::fclose(full);
}

}  // namespace
}  // namespace sphgrid
