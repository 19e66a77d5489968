// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The reader: what it accepts, and for each malformed file (the shared
// table in tests/data/malformed.txt) the line it names and what it expected
// there, read as a regular file, as a pipe and fed by the caller in pieces
// of 1 byte, of odd sizes and whole; the word-wide number and line parsers
// against the general one; the step API's growth and refusals, the fed reader's
// refusals, an interrupted step tried again; and reads that must fail
// cleanly (no memory, a sparse file claiming a huge N).
#include <algorithm>
#include <charconv>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "gridfile/reader/reader_numbers.h"
#include "reference/plain_grid_file.h"
#include "sphgrid/gridfile/gridfile.h"
#include "support/temporary_folder.h"

namespace sphgrid {
namespace {

namespace fs = std::filesystem;

const std::string kB1 =
    "1\n2\n"
    "0.707107 0.000000 0.707107\n-0.707107 0.000000 0.707107\n"
    "0.707107 0.000000 -0.707107\n-0.707107 0.000000 -0.707107\n"
    "0.785398\n0.785398\n2.356194\n2.356194\n";

struct MalformedCase {
  std::string name;
  std::string bytes;
  long long line = 0;
  std::string expected;
};

// The bytes of an escaped value: \n \r \t \\ and \xHH.
std::string unescaped(const std::string& text) {
  std::string bytes;
  for (std::size_t n = 0; n < text.size(); ++n) {
    if (text[n] != '\\' || n + 1 == text.size()) {
      bytes += text[n];
      continue;
    }
    const char code = text[++n];
    if (code == 'n') bytes += '\n';
    else if (code == 'r') bytes += '\r';
    else if (code == 't') bytes += '\t';
    else if (code == 'x' && n + 2 < text.size()) {
      bytes += static_cast<char>(std::stoi(text.substr(n + 1, 2), nullptr, 16));
      n += 2;
    } else {
      bytes += code;
    }
  }
  return bytes;
}

// tests/data/malformed.txt: entries of "case:", "bytes:", "line:" and
// "expected:" lines, separated by blank lines; '#' starts a comment line.
std::vector<MalformedCase> malformed_cases() {
  std::ifstream file(SPHGRID_MALFORMED_CASES);
  std::vector<MalformedCase> cases;
  for (std::string line; std::getline(file, line);) {
    if (line.empty() || line[0] == '#') continue;
    const std::size_t colon = line.find(':');
    const std::string key = line.substr(0, colon);
    const std::string value = colon + 1 < line.size() ? line.substr(colon + 1 + (line[colon + 1] == ' ')) : "";
    if (key == "case") cases.push_back({value, {}, 0, {}});
    if (cases.empty()) continue;
    if (key == "bytes") cases.back().bytes = unescaped(value);
    if (key == "line") cases.back().line = std::stoll(value);
    if (key == "expected") cases.back().expected = value;
  }
  return cases;
}

class ReaderTest : public TemporaryFolderTest {
 protected:
  std::string file_of(const std::string& text) const {
    std::ofstream(path("grid.txt"), std::ios::binary) << text;
    return path("grid.txt");
  }

  ReadResult read_as_file(const std::string& text, GridFileContents& contents) const {
    return read_grid_file(file_of(text).c_str(), contents);
  }

  // The pipe is filled before the read, so texts stay under its 64 KiB.
  static ReadResult read_as_pipe(const std::string& text, GridFileContents& contents) {
    int ends[2];
    if (pipe(ends) != 0 || write(ends[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      return ReadResult{std::make_error_code(std::errc::io_error), 0, {}, {}};
    }
    close(ends[1]);
    const std::string path = "/proc/self/fd/" + std::to_string(ends[0]);
    ReadResult result = read_grid_file(path.c_str(), contents);
    close(ends[0]);
    return result;
  }

};

// A whole read through a fed reader, its arrays grown as the reader asks.
struct FedRead {
  ReadResult result;
  std::int32_t N = 0;
  std::vector<double> points, angles;
};

// Feeds text in pieces of the sizes in pieces, taken in turn (0: as much
// as there is room for), saying its size when sized.
FedRead read_fed(const std::string& text, const std::vector<std::size_t>& pieces, bool sized) {
  FedRead read;
  GridFileReader reader;
  read.result = begin_grid_file_reader_fed(reader, sized ? text.size() : 0);
  std::size_t given = 0;
  std::size_t piece = 0;
  std::size_t capacity = 0;
  ReadProgress progress;
  while (!read.result.error && !grid_file_reader_done(reader)) {
    if (grid_file_wants_input(reader)) {
      std::size_t room = 0;
      char* into = grid_file_input(reader, &room);
      const std::size_t wanted = pieces[piece++ % pieces.size()];
      const std::size_t count = std::min({room, text.size() - given, wanted == 0 ? room : wanted});
      if (into == nullptr || room < 65536) return {ReadResult{make_error_code(errc::input_not_taken), -1, {}, {}}, 0, {}, {}};
      std::memcpy(into, text.data() + given, count);
      given += count;
      read.result.error = grid_file_input_added(reader, count, given == text.size());
      continue;
    }
    capacity = next_read_capacity(reader, capacity);
    read.points.resize(3 * capacity);
    read.angles.resize(capacity);
    read.result = grid_file_reader_step(reader, read.points.data(), read.points.size(), read.angles.data(),
                                      read.angles.size(), progress);
    if (progress.total != (sized ? text.size() : 0) || progress.done > given) {
      return {ReadResult{make_error_code(errc::not_finished), -2, {}, {}}, 0, {}, {}};
    }
  }
  read.N = grid_file_side(reader);
  return read;
}

// The ways the tests feed a reader: a byte at a time, odd pieces, whole.
const std::vector<std::vector<std::size_t>> kPieces = {{1}, {7, 3, 61, 1}, {4099}, {0}};

// The first kFoundBytes bytes of line (from 1) of text, without its line
// feed; empty when text ends before it.
std::string line_of(const std::string& text, long long line) {
  std::size_t start = 0;
  for (long long n = 1; n < line && start != std::string::npos; ++n) {
    start = text.find('\n', start);
    if (start != std::string::npos) ++start;
  }
  if (start == std::string::npos || start >= text.size()) return {};
  return text.substr(start, std::min(text.find('\n', start), text.size()) - start).substr(0, kFoundBytes);
}

TEST_F(ReaderTest, MalformedFilesNameTheLineAndWhatBelongsThere) {
  const std::vector<MalformedCase> cases = malformed_cases();
  ASSERT_GE(cases.size(), 20u) << "read from " << SPHGRID_MALFORMED_CASES;
  for (const MalformedCase& c : cases) {
    const std::string found = line_of(c.bytes, c.line);
    for (const bool piped : {false, true}) {
      SCOPED_TRACE(c.name + (piped ? ", piped" : ", as a file"));
      GridFileContents contents;
      const ReadResult result = piped ? read_as_pipe(c.bytes, contents) : read_as_file(c.bytes, contents);
      EXPECT_EQ(result.error, std::errc::bad_message);
      EXPECT_EQ(result.error, errc::malformed_grid_file);
      EXPECT_EQ(result.line, c.line);
      EXPECT_EQ(result.expected, c.expected);
      EXPECT_EQ(result.found, found);
      EXPECT_TRUE(contents.points.empty() && contents.angles.empty());
    }
    for (const std::vector<std::size_t>& pieces : kPieces) {
      for (const bool sized : {false, true}) {
        SCOPED_TRACE(c.name + ", fed in pieces of " + std::to_string(pieces[0]) + (sized ? ", sized" : ""));
        const FedRead fed = read_fed(c.bytes, pieces, sized);
        EXPECT_EQ(fed.result.error, errc::malformed_grid_file);
        EXPECT_EQ(fed.result.line, c.line);
        EXPECT_EQ(fed.result.expected, c.expected);
        // Of unknown size, a line already wrong is told from the bytes that
        // have come, without waiting for the rest: what has come of it.
        if (sized || pieces[0] == 0) {
          EXPECT_EQ(fed.result.found, found);
        } else {
          EXPECT_EQ(fed.result.found, found.substr(0, fed.result.found.size()));
          EXPECT_EQ(fed.result.found.empty(), found.empty());
        }
      }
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
      ASSERT_EQ(contents.points.size(), 3 * static_cast<std::size_t>(grid.N * grid.N));
      for (std::int32_t i = 0; i < grid.N; ++i) {
        const std::size_t k = static_cast<std::size_t>(cell_position(grid, i, grid.N - 1));
        EXPECT_NEAR(contents.points[3 * k + 2], row_factors(grid, i).cos_theta, 5e-7);
        EXPECT_NEAR(contents.angles[k], polar_angle(grid, i), 5e-7);
      }
    }
  }
  // Fed, in any pieces, the reader gives the path reader's doubles.
  for (const std::int32_t B : {0, 1, 13, 40}) {
    const std::string text = plain::plain_grid_file(B);
    GridFileContents contents;
    ASSERT_FALSE(read_as_file(text, contents).error);
    for (const std::vector<std::size_t>& pieces : kPieces) {
      for (const bool sized : {false, true}) {
        SCOPED_TRACE("B = " + std::to_string(B) + ", pieces of " + std::to_string(pieces[0]));
        FedRead fed = read_fed(text, pieces, sized);
        ASSERT_FALSE(fed.result.error) << fed.result.line << ": " << fed.result.expected;
        ASSERT_EQ(fed.N, contents.N);
        fed.points.resize(contents.points.size());
        fed.angles.resize(contents.angles.size());
        EXPECT_TRUE(contents.points == fed.points && contents.angles == fed.angles);
      }
    }
  }
  GridFileContents other;
  ASSERT_FALSE(read_as_file("1\n2\n"
                            "12.500000 -0.000000 1.000000\n12.500000 -0.000000 1.000000\n"
                            "12.500000 -0.000000 1.000000\n123456789.000001 -0.000000 007.000000\n"
                            "0.785398\n0.785398\n0.785398\n-3.000000\n",
                            other)
                   .error);
  EXPECT_EQ(other.points[3], 12.5);
  EXPECT_TRUE(std::signbit(other.points[4]));
  EXPECT_EQ(other.points[9], 123456789.000001);
  EXPECT_EQ(other.points[11], 7.0);
  EXPECT_EQ(other.angles[3], -3.0);
}

// The double std::from_chars gives: correctly rounded.
double nearest(const std::string& text) {
  double value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

double general(const std::string& text) {
  double value = -1;
  const char* end = parse_general_number(text.data(), text.data() + text.size(), &value);
  return end == text.data() + text.size() ? value : NAN;
}

// Every "-?d.dddddd": the word-wide parser gives the general parser's
// double, bit for bit, and from 0 to 1 (what the writer prints for
// coordinates) both are strtod's.
TEST(ReaderNumbers, WordWideParserGivesTheGeneralParsersDoubleForEveryCommonNumber) {
  for (const bool negative : {false, true}) {
    // "-d.dddddd " counted up from 0.000000 to 9.999999 in place.
    char buffer[] = "-0.000000 ";
    char* const text = buffer + !negative;
    char* const end = buffer + 10;
    for (std::uint32_t millionths = 0; millionths < 10000000; ++millionths) {
      std::uint64_t bad = 0;
      double fast = -1;
      const char* fast_end = parse_common_number(text, ' ', &fast, &bad);
      double slow = -1;
      parse_general_number(text, end - 1, &slow);
      if (bad != 0 || fast_end != end || std::memcmp(&fast, &slow, sizeof fast) != 0) {
        FAIL() << "\"" << text << "\": word-wide " << fast << " (bad " << bad << "), general " << slow;
      }
      if (millionths <= 1000000 && slow != nearest(std::string(text, end - 1))) {
        FAIL() << "\"" << text << "\": " << slow << " is not the nearest double";
      }
      for (char* digit = end - 2; digit >= text; --digit) {
        if (*digit == '.') continue;
        if (++*digit <= '9') break;
        *digit = '0';
      }
    }
  }
}

// Other writers' numbers (up to 9 integer digits, leading zeros) take the
// general path, which gives strtod's double; the word-wide parser accepts
// nothing that the general one refuses, whatever the bytes.
TEST(ReaderNumbers, GeneralParserIsCorrectlyRoundedAndWordWideAcceptsNoMore) {
  std::mt19937_64 random(24);
  for (int n = 0; n < 200000; ++n) {
    const int integer_digits = 1 + static_cast<int>(random() % 9);
    std::string text = random() % 2 ? "-" : "";
    for (int d = 0; d < integer_digits; ++d) text += static_cast<char>('0' + random() % 10);
    text += '.';
    for (int d = 0; d < 6; ++d) text += static_cast<char>('0' + random() % 10);
    ASSERT_EQ(general(text), nearest(text)) << text;
  }
  for (const char* edge : {"999999999.999999", "-999999999.999999", "0.000001", "000000000.000000", "-0.000000"}) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(general(edge)), std::bit_cast<std::uint64_t>(nearest(edge))) << edge;
  }
  const char alphabet[] = "0123456789.- \n+eE\r\t";
  for (int n = 0; n < 2000000; ++n) {
    char text[12] = "-1.234567 x";
    for (int k = 0; k < 11; ++k) {
      if (random() % 3 == 0) text[k] = alphabet[random() % (sizeof alphabet - 1)];
    }
    std::uint64_t bad = 0;
    double fast = 0;
    const char* end = parse_common_number(text, ' ', &fast, &bad);
    if (bad != 0) continue;
    double slow = 0;
    const char* general_end = parse_general_number(text, text + 11, &slow);
    ASSERT_TRUE(general_end == end - 1 && std::memcmp(&fast, &slow, sizeof fast) == 0) << "\"" << text << "\"";
  }
}

// Writes "-?d.dddddd" for millionths below 10^7; returns its end.
char* write_common_number(char* out, std::uint32_t millionths, bool negative) {
  if (negative) *out++ = '-';
  char digits[7];
  for (int n = 6; n >= 0; --n, millionths /= 10) digits[n] = static_cast<char>('0' + millionths % 10);
  *out++ = digits[0];
  *out++ = '.';
  std::memcpy(out, digits + 1, 6);
  return out + 6;
}

// The general parser on lines of count numbers each, separated by single
// spaces, lines of them in a row: the end of the last line feed, or
// nullptr where the text is not that.
const char* general_lines(const char* p, const char* end, int lines, int count, double* values) {
  for (int line = 0; line < lines; ++line) {
    for (int n = 0; n < count; ++n) {
      if (n > 0 && (p >= end || *p++ != ' ')) return nullptr;
      p = parse_general_number(p, end, values++);
      if (p == nullptr) return nullptr;
    }
    if (p >= end || *p++ != '\n') return nullptr;
  }
  return p;
}

// What a line parser did with the text at text, against the general
// parser: empty when both accept it with the same end and the same bits,
// or the fast one refuses it.
template <typename Parse>
std::string line_parser_fault(const char* text, std::size_t size, int lines, int count, Parse parse) {
  double fast[12];
  double slow[12];
  std::uint64_t bad = 0;
  const char* fast_end = parse(text, fast, &bad);
  if (bad != 0) return {};
  const char* slow_end = general_lines(text, text + size, lines, count, slow);
  const auto values = static_cast<std::size_t>(lines * count);
  if (slow_end == fast_end && std::memcmp(fast, slow, sizeof(double) * values) == 0) return {};
  std::string shown(text, size);
  for (char& c : shown) c = c == '\n' ? '|' : c;
  return "\"" + shown + "\": word-wide accepts, general " +
         (slow_end == nullptr ? "refuses" : slow_end != fast_end ? "ends elsewhere" : "gives other values");
}

const auto kPointLine = [](const char* p, double* values, std::uint64_t* bad) {
  return parse_common_point_line(p, values, bad);
};
const auto kAngleLines = [](const char* p, double* values, std::uint64_t* bad) {
  return parse_common_angle_lines(p, values, bad);
};

// Lines of count common numbers, laid out with signs and then counted up
// in place: number n starts at millionths first + n * step, and each step
// adds one to every number, 9.999999 going round to 0.000000.
struct CountedLines {
  char text[64];
  char* digits_end[4];  // the end of each number's digits
  const char* end;
  std::uint32_t millionths[4];
  bool negative[4];
  int count;

  CountedLines(int numbers, bool point, std::uint32_t first, std::uint32_t step, std::uint32_t signs) : count(numbers) {
    std::memset(text, 'x', sizeof text);
    char* p = text;
    for (int n = 0; n < count; ++n) {
      millionths[n] = (first + static_cast<std::uint32_t>(n) * step) % 10000000;
      negative[n] = (signs >> n) & 1;
      p = write_common_number(p, millionths[n], negative[n]);
      digits_end[n] = p;
      *p++ = point && n < count - 1 ? ' ' : '\n';
    }
    end = p;
  }

  void count_up() {
    for (int n = 0; n < count; ++n) {
      millionths[n] = millionths[n] == 9999999 ? 0 : millionths[n] + 1;
      for (char* digit = digits_end[n] - 1;; --digit) {
        if (*digit == '.') continue;
        if (++*digit <= '9') break;
        *digit = '0';
        if (digit == digits_end[n] - 8) break;
      }
    }
  }

  // True when values hold the correctly rounded doubles and parsed_end is the end.
  bool read_right(const double* values, const char* parsed_end, std::uint64_t bad) const {
    bool same = bad == 0 && parsed_end == end;
    for (int n = 0; n < count; ++n) {
      const double expected = (negative[n] ? -1.0 : 1.0) * (static_cast<double>(millionths[n]) / 1e6);
      same = same && std::memcmp(&values[n], &expected, sizeof expected) == 0;
    }
    return same;
  }

  std::string shown(std::uint64_t bad) const {
    std::string shown(text, end);
    for (char& c : shown) c = c == '\n' ? '|' : c;
    return "\"" + shown + "\": " + (bad != 0 ? "refused" : "read otherwise");
  }
};

// The whole-line parsers (a point line, four angle lines) give the
// correctly rounded double, millionths / 1e6 (the general parser's, as
// above), for every common number in every place it may stand, with every
// pattern of signs in turn.
TEST(ReaderNumbers, LineParsersGiveTheCorrectlyRoundedDoubleForEveryNumberInEveryPlace) {
  constexpr std::uint32_t kValues = 10000000;
  constexpr std::uint32_t kRun = 1 << 16;  // values between two patterns of signs
  for (std::uint32_t first = 0; first < kValues; first += kRun) {
    const std::uint32_t signs = (first / kRun) % 16;
    CountedLines point(3, true, first, kValues / 3 + 1, signs);
    CountedLines angles(4, false, first, kValues / 4, signs);
    for (std::uint32_t v = first; v < std::min(first + kRun, kValues); ++v) {
      double values[4] = {};
      std::uint64_t bad = 0;
      const char* parsed_end = parse_common_point_line(point.text, values, &bad);
      if (!point.read_right(values, parsed_end, bad)) FAIL() << point.shown(bad);
      bad = 0;
      parsed_end = parse_common_angle_lines(angles.text, values, &bad);
      if (!angles.read_right(values, parsed_end, bad)) FAIL() << angles.shown(bad);
      point.count_up();
      angles.count_up();
    }
  }
}

// Valid lines with bytes replaced, put in or taken out (signs, spaces and
// line feeds out of place among them): what the line parsers accept, the
// general parser accepts too, with the same doubles and the same end.
TEST(ReaderNumbers, LineParsersAcceptNothingTheGeneralParserRefuses) {
  std::mt19937_64 random(2024);
  const char alphabet[] = "0123456789.--- \n\n+e";
  // Exactly the bytes each parser may read, at the end of their memory, so
  // that the sanitizer sees a read past them.
  const std::unique_ptr<char[]> point_bytes(new char[30]);
  const std::unique_ptr<char[]> angle_bytes(new char[40]);
  for (int n = 0; n < 500000; ++n) {
    const bool point = n % 2 == 0;
    char text[64];
    char* end = text;
    for (int k = 0; k < (point ? 3 : 4); ++k) {
      end = write_common_number(end, static_cast<std::uint32_t>(random() % 10000000), random() % 2);
      *end++ = point && k < 2 ? ' ' : '\n';
    }
    for (int edits = 1 + static_cast<int>(random() % 3); edits > 0; --edits) {
      char* at = text + random() % static_cast<std::size_t>(end - text + 1);
      const char byte = alphabet[random() % (sizeof alphabet - 1)];
      switch (random() % 3) {
        case 0: if (at < end) *at = byte; break;
        case 1: std::memmove(at + 1, at, static_cast<std::size_t>(end++ - at)); *at = byte; break;
        default: if (at < end) std::memmove(at, at + 1, static_cast<std::size_t>(--end - at)); break;
      }
    }
    const std::size_t reads = point ? 30 : 40;
    char* bytes = point ? point_bytes.get() : angle_bytes.get();
    const std::size_t size = std::min(static_cast<std::size_t>(end - text), reads);
    std::memset(bytes, 'x', reads);
    std::memcpy(bytes, text, size);
    const std::string fault = point ? line_parser_fault(bytes, size, 1, 3, kPointLine)
                                    : line_parser_fault(bytes, size, 4, 1, kAngleLines);
    if (!fault.empty()) FAIL() << fault;
  }
}

TEST_F(ReaderTest, StepsIntoArraysTooSmallFailInsteadOfSpinning) {
  // N = 2 holds 4 points; arrays for 3 of them, as a loop would give them.
  GridFileReader reader;
  ASSERT_FALSE(begin_grid_file_reader(reader, file_of(kB1).c_str()).error);
  std::vector<double> points(3 * 3), angles(4);
  ReadProgress progress;
  ReadResult result;
  int steps = 0;
  while (!result.error && !grid_file_reader_done(reader) && steps < 10) {
    result = grid_file_reader_step(reader, points.data(), points.size(), angles.data(), angles.size(), progress);
    ++steps;
  }
  EXPECT_EQ(result.error, errc::arrays_too_small);
  EXPECT_EQ(result.error, std::errc::invalid_argument);
  EXPECT_EQ(result.expected, "the arrays hold 3 of the 4 points");
  EXPECT_EQ(read_failure_message(result, "g.txt"), "cannot read \"g.txt\": the arrays hold 3 of the 4 points");
  EXPECT_EQ(points[6], 0.707107);  // the lines that fitted were read
  // Room for every point and 3 angles: the angles come short the same way.
  GridFileReader second;
  ASSERT_FALSE(begin_grid_file_reader(second, file_of(kB1).c_str()).error);
  std::vector<double> all_points(12);
  EXPECT_EQ(read_grid_file_body(second, all_points.data(), all_points.size(), angles.data(), 3).expected,
            "the arrays hold 3 of the 4 angles");
  EXPECT_FALSE(read_grid_file_body(second, all_points.data(), all_points.size(), angles.data(), 4).error);
  EXPECT_EQ(angles[3], 2.356194);
  // Arrays given smaller than what a step already read fail the next step,
  // for the points and for the angles.
  GridFileReader third;
  ASSERT_FALSE(begin_grid_file_reader(third, file_of(kB1).c_str()).error);
  ASSERT_FALSE(grid_file_reader_step(third, points.data(), points.size(), angles.data(), 4, progress).error);
  EXPECT_EQ(grid_file_reader_step(third, points.data(), 3, angles.data(), 4, progress).expected,
            "the arrays hold 1 of the 4 points");
  GridFileReader fourth;
  ASSERT_FALSE(begin_grid_file_reader(fourth, file_of(kB1).c_str()).error);
  ASSERT_FALSE(grid_file_reader_step(fourth, all_points.data(), all_points.size(), angles.data(), 2, progress).error);
  EXPECT_EQ(grid_file_reader_step(fourth, all_points.data(), all_points.size(), angles.data(), 1, progress).expected,
            "the arrays hold 1 of the 4 angles");
}

TEST_F(ReaderTest, FedReaderRefusesStepsWithoutInputAndInputItHasNoRoomFor) {
  GridFileReader fed;
  ASSERT_FALSE(begin_grid_file_reader_fed(fed, 0).error);
  EXPECT_TRUE(grid_file_wants_input(fed));
  ReadProgress progress;
  EXPECT_EQ(grid_file_reader_step(fed, nullptr, 0, nullptr, 0, progress).error, errc::input_expected);
  std::size_t room = 0;
  char* into = grid_file_input(fed, &room);
  ASSERT_NE(into, nullptr);
  EXPECT_EQ(grid_file_input_added(fed, room + 1, false), errc::input_not_taken);
  // The header without its last line feed, not yet known to end: line 2
  // may go on.
  std::memcpy(into, "1\n2", 3);
  EXPECT_FALSE(grid_file_input_added(fed, 3, false));
  EXPECT_FALSE(grid_file_reader_step(fed, nullptr, 0, nullptr, 0, progress).error);
  EXPECT_TRUE(grid_file_wants_input(fed));
  EXPECT_EQ(grid_file_side(fed), 0);
  EXPECT_EQ(next_read_capacity(fed, 0), 0u);
  into = grid_file_input(fed, &room);
  std::memcpy(into, kB1.data() + 3, kB1.size() - 3);
  EXPECT_FALSE(grid_file_input_added(fed, kB1.size() - 3, true));
  EXPECT_EQ(grid_file_input_added(fed, 0, true), errc::input_not_taken);
  EXPECT_EQ(grid_file_input(fed, &room), nullptr);
  EXPECT_EQ(room, 0u);
  std::vector<double> points(12), angles(4);
  EXPECT_FALSE(grid_file_reader_step(fed, points.data(), points.size(), angles.data(), angles.size(), progress).error);
  EXPECT_EQ(grid_file_side(fed), 2);
  EXPECT_TRUE(grid_file_reader_done(fed));
  EXPECT_EQ(progress.done, kB1.size());
  EXPECT_EQ(angles[3], 2.356194);
  // A reader of a path reads its own input.
  GridFileReader path;
  ASSERT_FALSE(begin_grid_file_reader(path, file_of(kB1).c_str()).error);
  EXPECT_EQ(grid_file_input(path, &room), nullptr);
  EXPECT_EQ(grid_file_input_added(path, 0, true), errc::input_not_taken);
  EXPECT_FALSE(grid_file_wants_input(path));
  GridFileReader none;
  EXPECT_EQ(grid_file_input_added(none, 0, true), errc::not_started);
}

void note_alarm(int) {}

// A read(2) that a signal interrupts loses no byte: the step fails with
// EINTR and the next one goes on where it stopped.
TEST_F(ReaderTest, InterruptedStepOfAPipeIsTriedAgain) {
  const std::string text = plain::plain_grid_file(2);  // N = 4: 16 points
  const std::size_t first = text.find("\n", 200) + 1;
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_EQ(write(ends[1], text.data(), first), static_cast<ssize_t>(first));
  struct sigaction alarm_action {}, previous {};
  alarm_action.sa_handler = note_alarm;  // no SA_RESTART: read(2) fails with EINTR
  ASSERT_EQ(sigaction(SIGALRM, &alarm_action, &previous), 0);
  GridFileReader reader;
  const ReadResult opened = begin_grid_file_reader(reader, ("/proc/self/fd/" + std::to_string(ends[0])).c_str());
  std::vector<double> points(48), angles(16);
  ReadProgress progress;
  ReadResult result = opened;
  if (!opened.error) {
    const itimerval soon{{0, 0}, {0, 50000}};
    setitimer(ITIMER_REAL, &soon, nullptr);
    result = grid_file_reader_step(reader, points.data(), points.size(), angles.data(), angles.size(), progress);
  }
  sigaction(SIGALRM, &previous, nullptr);
  close(ends[0]);
  ASSERT_FALSE(opened.error) << opened.error.message();
  EXPECT_EQ(result.error, std::errc::interrupted);
  // Parsed up to the last line that may be whole (a longest line before the end).
  EXPECT_TRUE(progress.done > first - 64 && progress.done <= first) << progress.done << " of " << first;
  ASSERT_EQ(write(ends[1], text.data() + first, text.size() - first), static_cast<ssize_t>(text.size() - first));
  close(ends[1]);
  while (!grid_file_reader_done(reader)) {
    result = grid_file_reader_step(reader, points.data(), points.size(), angles.data(), angles.size(), progress);
    ASSERT_FALSE(result.error) << result.line << ": " << result.expected;
  }
  GridFileContents contents;
  ASSERT_FALSE(read_as_file(text, contents).error);
  EXPECT_TRUE(contents.points == points && contents.angles == angles);
}

TEST_F(ReaderTest, CapacityIsAllOfNForAFileThatHoldsItAndGrowsForOneThatDoesNot) {
  GridFileReader whole;
  ASSERT_FALSE(begin_grid_file_reader(whole, file_of(plain::plain_grid_file(40)).c_str()).error);
  EXPECT_TRUE(file_can_hold_side(whole));
  EXPECT_EQ(next_read_capacity(whole, 0), 6400u);
  EXPECT_EQ(next_read_capacity(whole, 9000), 9000u);
  // A header of N = 512 (262144 points) over 70000 point lines: the arrays
  // grow from 65536 as the lines fill them, and the read fails where the
  // text ends.
  std::string text = "1\n512\n";
  for (int k = 0; k < 70000; ++k) text += "0.500000 -0.250000 1.000000\n";
  GridFileReader cut;
  ASSERT_FALSE(begin_grid_file_reader(cut, file_of(text).c_str()).error);
  EXPECT_FALSE(file_can_hold_side(cut));
  std::vector<std::size_t> capacities;
  std::vector<double> points, angles;
  std::size_t capacity = 0;
  ReadProgress progress;
  ReadResult result;
  while (!result.error) {
    const std::size_t next = next_read_capacity(cut, capacity);
    if (next != capacity) capacities.push_back(next);
    capacity = next;
    points.resize(3 * capacity);
    angles.resize(capacity);
    result = grid_file_reader_step(cut, points.data(), points.size(), angles.data(), angles.size(), progress);
  }
  EXPECT_EQ(capacities, (std::vector<std::size_t>{65536, 131072}));
  EXPECT_EQ(result.error, std::errc::bad_message);
  EXPECT_EQ(result.line, 70003);
  EXPECT_EQ(points[3 * 69999 + 1], -0.25);
  GridFileContents contents;
  EXPECT_EQ(read_grid_file(file_of(text).c_str(), contents).line, 70003);
}

TEST_F(ReaderTest, SparseFileClaimingAHugeNFailsAtItsFirstPointLine) {
  const std::string path = (dir_ / "sparse.txt").string();
  {
    std::ofstream(path, std::ios::binary) << "1\n40000\n";
  }
  std::error_code grown;
  fs::resize_file(path, std::uint64_t{60} << 30, grown);
  if (grown) GTEST_SKIP() << "no sparse 60 GiB file here: " << grown.message();
  GridFileReader reader;
  ASSERT_FALSE(begin_grid_file_reader(reader, path.c_str()).error);
  EXPECT_FALSE(file_can_hold_side(reader));
  EXPECT_EQ(next_read_capacity(reader, 0), 65536u);
  GridFileContents contents;
  const ReadResult result = read_grid_file(path.c_str(), contents);
  EXPECT_EQ(result.error, std::errc::bad_message);
  EXPECT_EQ(result.line, 3);
}

TEST_F(ReaderTest, ReadWithoutTheMemoryForItsArraysIsNotEnoughMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit under an address space limit";
#else
  const std::string path = file_of(plain::plain_grid_file(256));  // arrays of 8 MiB
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // Room for the reader's block, not for the arrays.
    long pages = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
      std::fclose(statm);
    }
    const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (4 << 20);
    const rlimit address_space{limit, limit};
    if (pages == 0 || setrlimit(RLIMIT_AS, &address_space) != 0) _exit(3);
    GridFileContents contents;
    const ReadResult result = read_grid_file(path.c_str(), contents);
    _exit(result.error == std::errc::not_enough_memory && result.line == 0 && contents.points.empty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the read died of signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not not_enough_memory; 3: no limit set";
#endif
}

TEST_F(ReaderTest, MissingFileIsASystemErrorAndANullPathAnInvalidArgument) {
  GridFileContents contents;
  const std::string path = (dir_ / "missing.txt").string();
  const ReadResult result = read_grid_file(path.c_str(), contents);
  EXPECT_EQ(result.error, std::errc::no_such_file_or_directory);
  EXPECT_EQ(result.line, 0);
  EXPECT_EQ(read_failure_message(result, path.c_str()), "cannot read \"" + path + "\": No such file or directory");
  const ReadResult null_path = read_grid_file(nullptr, contents);
  EXPECT_EQ(null_path.error, errc::null_argument);
  EXPECT_EQ(null_path.error, std::errc::invalid_argument);
  GridFileReader none;
  double value = 0;
  EXPECT_EQ(grid_file_reader_step(none, &value, 1, &value, 1, *std::make_unique<ReadProgress>()).error,
            std::errc::invalid_argument);
  EXPECT_EQ(next_read_capacity(none, 7), 7u);
}


// From an input of unknown size (a pipe), a line whose first bytes are
// already wrong is told at once; one that may still be right waits.
TEST_F(ReaderTest, AFedLineAlreadyWrongIsToldWithoutWaitingForItsEnd) {
  const struct {
    const char* text;
    long long line;
    const char* found;  // nullptr: the reader wants more input
  } rows[] = {
      {"1\n2\nGARBAGE", 3, "GARBAGE"}, {"1\n2\n0.7071", 0, nullptr}, {"1\n2\n0.70710x", 3, "0.70710x"},
      {"1\n2\n1234567890", 3, "1234567890"}, {"1\n2\n-1.000000 ", 0, nullptr}, {"1\n2\n-1.000000  ", 3, "-1.000000  "},
      {"2", 1, "2"}, {"1\n02", 2, "02"}, {"1\n2x", 2, "2x"}, {"1\n4", 0, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    GridFileReader fed;
    ASSERT_FALSE(begin_grid_file_reader_fed(fed, 0).error);
    std::size_t room = 0;
    char* into = grid_file_input(fed, &room);
    ASSERT_NE(into, nullptr);
    const std::size_t size = std::strlen(row.text);
    std::memcpy(into, row.text, size);
    ASSERT_FALSE(grid_file_input_added(fed, size, false));
    ReadProgress progress;
    std::vector<double> points(12), angles(4);
    const ReadResult result =
        grid_file_reader_step(fed, points.data(), points.size(), angles.data(), angles.size(), progress);
    if (row.found == nullptr) {
      EXPECT_FALSE(result.error);
      EXPECT_TRUE(grid_file_wants_input(fed));
    } else {
      EXPECT_EQ(result.error, errc::malformed_grid_file);
      EXPECT_EQ(result.line, row.line);
      EXPECT_EQ(result.found, row.found);
    }
  }
}

}  // namespace
}  // namespace sphgrid
