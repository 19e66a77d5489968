// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The reader: what it accepts, and for each malformed file the line it
// names and what it expected there, read as a regular file and as a pipe.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "reference/plain_grid_file.h"
#include "sphgrid/gridfile/gridfile.h"

namespace sphgrid {
namespace {

namespace fs = std::filesystem;

const std::string kB1 =
    "1\n2\n"
    "0.707107 0.000000 0.707107\n-0.707107 0.000000 0.707107\n"
    "0.707107 0.000000 -0.707107\n-0.707107 0.000000 -0.707107\n"
    "0.785398\n0.785398\n2.356194\n2.356194\n";
const std::string kPoint = "a point \"x y z\": three numbers with six decimals, separated by single spaces";
const std::string kAngle = "an angle: one number with six decimals";
const std::string kEnd = ", found the end of the file";

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  return text.replace(text.find(from), from.size(), to);
}

std::string cut_before(const std::string& text, const std::string& marker, std::size_t extra = 0) {
  return text.substr(0, text.find(marker) + extra);
}

class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = (fs::temp_directory_path() / "sphgrid-reader-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    dir_ = name;
  }
  void TearDown() override { fs::remove_all(dir_); }

  ReadResult read_as_file(const std::string& text, GridFileContents& contents) const {
    const std::string path = (dir_ / "grid.txt").string();
    std::ofstream(path, std::ios::binary) << text;
    return read_grid_file(path.c_str(), contents);
  }

  // The pipe is filled before the read, so texts stay under its 64 KiB.
  static ReadResult read_as_pipe(const std::string& text, GridFileContents& contents) {
    int ends[2];
    if (pipe(ends) != 0 || write(ends[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      return ReadResult{std::make_error_code(std::errc::io_error), 0, {}};
    }
    close(ends[1]);
    const std::string path = "/proc/self/fd/" + std::to_string(ends[0]);
    const ReadResult result = read_grid_file(path.c_str(), contents);
    close(ends[0]);
    return result;
  }

  fs::path dir_;
};

TEST_F(ReaderTest, MalformedFilesNameTheLineAndWhatBelongsThere) {
  const struct {
    const char* what;
    std::string text;
    long long line;
    std::string expected;
  } cases[] = {
      {"empty file", "", 1, "the format marker \"1\"" + kEnd},
      {"wrong marker", replaced(kB1, "1\n", "2\n"), 1, "the format marker \"1\""},
      {"odd N", "1\n3\n", 2, "N, an even number of rows from 0 to 46340"},
      {"signed N", "1\n-2\n", 2, "N, an even number of rows from 0 to 46340"},
      {"N too large", "1\n46342\n", 2, "N, an even number of rows from 0 to 46340"},
      {"leading zero", "1\n02\n", 2, "N, an even number of rows from 0 to 46340"},
      {"header only", "1\n2\n", 3, kPoint + kEnd},
      {"header far beyond the text", "1\n46340\n", 3, kPoint + kEnd},
      {"cut in the points", cut_before(kB1, "0.707107 0.000000 -"), 5, kPoint + kEnd},
      {"cut mid-line", cut_before(kB1, "0.707107 0.000000 -", 5), 5, kPoint},
      {"cut in the angles", cut_before(kB1, "2.356194"), 9, kAngle + kEnd},
      {"no final line feed", kB1.substr(0, kB1.size() - 1), 10, kAngle + " ending in a line feed" + kEnd},
      {"extra line", kB1 + "0.000000\n", 11, "the end of the file after line 10"},
      {"bad digit", replaced(kB1, "-0.707107 0.000000 0.707107", "-0.70710x 0.000000 0.707107"), 4, kPoint},
      {"five decimals", replaced(kB1, "0.785398\n", "0.78539\n"), 7, kAngle},
      {"two numbers", replaced(kB1, "-0.707107 0.000000 0.707107\n", "-0.707107 0.000000\n"), 4, kPoint},
      {"two spaces", replaced(kB1, "-0.707107 0.000000", "-0.707107  0.000000"), 4, kPoint},
      {"carriage return", replaced(kB1, "0.785398\n", "0.785398\r\n"), 7, kAngle},
      {"empty angle line", replaced(kB1, "2.356194\n2.356194\n", "2.356194\n\n"), 10, kAngle},
  };
  for (const auto& c : cases) {
    for (const bool piped : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (piped ? ", piped" : ", as a file"));
      GridFileContents contents;
      const ReadResult result = piped ? read_as_pipe(c.text, contents) : read_as_file(c.text, contents);
      EXPECT_EQ(result.error, std::errc::bad_message);
      EXPECT_EQ(result.line, c.line);
      EXPECT_EQ(result.expected, c.expected);
      EXPECT_TRUE(contents.points.empty() && contents.angles.empty());
    }
  }
}

TEST_F(ReaderTest, ReadsWhatTheWriterWritesAndOtherWritersNumbers) {
  for (const std::int32_t B : {0, 1, 2, 13, 40}) {
    SCOPED_TRACE(B);
    const SamplingGrid grid = make_sampling_grid(B);
    for (const bool piped : {false, true}) {
      GridFileContents contents;
      const std::string text = plain::plain_grid_file(B);
      if (piped && text.size() > 60000) continue;
      ASSERT_FALSE((piped ? read_as_pipe(text, contents) : read_as_file(text, contents)).error);
      ASSERT_EQ(contents.N, grid.N);
      for (std::int32_t i = 0; i < grid.N; ++i) {
        const std::size_t k = static_cast<std::size_t>(cell_position(grid, i, grid.N - 1));
        EXPECT_NEAR(contents.points[3 * k + 2], row_factors(grid, i).cos_theta, 5e-7);
        EXPECT_NEAR(contents.angles[k], polar_angle(grid, i), 5e-7);
      }
    }
  }
  GridFileContents other;
  ASSERT_FALSE(read_as_file("1\n2\n"
                                "12.500000 -0.000000 1.000000\n12.500000 -0.000000 1.000000\n"
                                "12.500000 -0.000000 1.000000\n12.500000 -0.000000 1.000000\n"
                                "0.785398\n0.785398\n0.785398\n-3.000000\n",
                            other)
                   .error);
  EXPECT_EQ(other.points[3], 12.5);
  EXPECT_TRUE(std::signbit(other.points[4]));
  EXPECT_EQ(other.angles[3], -3.0);
}

TEST_F(ReaderTest, ArraysTooSmallForNAreRefused) {
  const std::string path = (dir_ / "grid.txt").string();
  std::ofstream(path, std::ios::binary) << kB1;
  GridFileReader reader;
  ASSERT_FALSE(open_grid_file_reader(path.c_str(), reader).error);
  EXPECT_TRUE(file_can_hold_side(reader));
  std::vector<double> points(11);
  std::vector<double> angles(4);
  EXPECT_EQ(read_grid_file_body(reader, points.data(), points.size(), angles.data(), angles.size()).error,
            std::errc::invalid_argument);
  points.resize(12);
  EXPECT_FALSE(read_grid_file_body(reader, points.data(), points.size(), angles.data(), angles.size()).error);
  EXPECT_EQ(angles[3], 2.356194);
}

TEST_F(ReaderTest, MissingFileIsASystemError) {
  GridFileContents contents;
  const std::string path = (dir_ / "missing.txt").string();
  const ReadResult result = read_grid_file(path.c_str(), contents);
  EXPECT_EQ(result.error, std::errc::no_such_file_or_directory);
  EXPECT_EQ(result.line, 0);
  EXPECT_EQ(read_failure_message(result, path.c_str()), "cannot read \"" + path + "\": No such file or directory");
}

}  // namespace
}  // namespace sphgrid
