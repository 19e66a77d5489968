// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The grid file reader: a strict parser of the format, fed in 1 MiB blocks
// so that its memory stays at one block beside the caller's arrays.
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "sphgrid/gridfile/gridfile.h"

namespace sphgrid {
namespace {

constexpr std::size_t kReadBlock = 1024 * 1024;
// Longer than any valid line (three 17-character numbers, two spaces and a
// line feed), so that a line which fits is always whole in the block.
constexpr std::size_t kMaxLine = 64;
constexpr std::int32_t kMaxSide = 2 * kMaxGridParameter;
// Integer digits a number may have: its millionths then stay below 2^53,
// so dividing them by 10^6 gives the nearest double, as strtod would.
constexpr int kMaxIntegerDigits = 9;

const char* const kExpectedPoint =
    "a point \"x y z\": three numbers with six decimals, separated by single spaces";
const char* const kExpectedAngle = "an angle: one number with six decimals";

bool is_digit(char c) { return static_cast<unsigned char>(c - '0') <= 9; }

// The millionths of "d.dddddd" at p (8 bytes that may be read), or -1 for
// another shape. The 8 bytes are taken as one word: '.' is swapped for a
// '0', all eight checked to be digits at once, and the 8-digit number
// d0dddddd built with three multiplications; d0 * 10^7 is then corrected
// to d0 * 10^6.
std::int64_t one_digit_millionths(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  if (((word >> 8) & 0xFF) != '.') return -1;
  const std::uint64_t digits = (word & ~std::uint64_t{0xFF00}) + 0x3000 - 0x3030303030303030;
  if (((digits | (digits + 0x7676767676767676)) & 0x8080808080808080) != 0) return -1;
  std::uint64_t value = digits * 10 + (digits >> 8);
  value = (((value & 0x000000FF000000FF) * (100 + (1000000ULL << 32))) +
           (((value >> 16) & 0x000000FF000000FF) * (1 + (10000ULL << 32)))) >> 32;
  const std::uint64_t first = digits & 0xFF;
  return static_cast<std::int64_t>(value - first * 9000000);
}

// Parses "-?D+.DDDDDD" at p; returns the end of the number, or nullptr.
const char* parse_fixed6(const char* p, const char* end, double* value) {
  // Nearly every number is d.dddddd; the general loop below takes the rest.
  if (end - p >= 10) {
    const bool negative = *p == '-';
    const std::int64_t millionths = one_digit_millionths(p + negative);
    if (millionths >= 0) {
      const double magnitude = static_cast<double>(millionths) / 1e6;
      *value = negative ? -magnitude : magnitude;
      return p + negative + 8;
    }
  }
  const bool negative = p < end && *p == '-';
  p += negative;
  const char* digits = p;
  std::uint64_t millionths = 0;
  while (p < end && is_digit(*p) && p - digits < kMaxIntegerDigits) millionths = millionths * 10 + static_cast<std::uint64_t>(*p++ - '0');
  if (p == digits || end - p < 7 || *p != '.') return nullptr;
  ++p;
  for (int n = 0; n < 6; ++n, ++p) {
    if (!is_digit(*p)) return nullptr;
    millionths = millionths * 10 + static_cast<std::uint64_t>(*p - '0');
  }
  const double magnitude = static_cast<double>(millionths) / 1e6;
  *value = negative ? -magnitude : magnitude;
  return p;
}

// Parses count numbers separated by single spaces; returns the end of the
// last one, or nullptr.
const char* parse_numbers(const char* p, const char* end, double* values, int count) {
  for (int n = 0; n < count; ++n) {
    if (n > 0) {
      if (p >= end || *p != ' ') return nullptr;
      ++p;
    }
    p = parse_fixed6(p, end, &values[n]);
    if (p == nullptr) return nullptr;
  }
  return p;
}

bool fail(ReadFailure* failure, long long line, std::string expected, int error = 0) {
  *failure = ReadFailure{line, std::move(expected), error};
  return false;
}

// Moves the unparsed text to the block's start and reads until the block is
// full or the file ends.
bool refill(GridFileReader& reader, ReadFailure* failure) {
  std::memmove(reader.buffer, reader.buffer + reader.start, reader.end - reader.start);
  reader.end -= reader.start;
  reader.start = 0;
  while (!reader.at_end_of_file && reader.end < kReadBlock) {
    const std::size_t got = std::fread(reader.buffer + reader.end, 1, kReadBlock - reader.end, reader.stream);
    reader.end += got;
    if (got == 0) {
      if (std::ferror(reader.stream)) return fail(failure, 0, "", errno != 0 ? errno : EIO);
      reader.at_end_of_file = true;
    }
  }
  return true;
}

// Makes the next line whole in the block, if it fits one.
bool next_line_ready(GridFileReader& reader, ReadFailure* failure) {
  if (reader.end - reader.start >= kMaxLine || reader.at_end_of_file) return true;
  return refill(reader, failure);
}

// The account of a line that did not parse as what it should be.
bool line_fault(const GridFileReader& reader, const char* parsed_end, const char* expected, ReadFailure* failure) {
  const char* start = reader.buffer + reader.start;
  const char* end = reader.buffer + reader.end;
  if (start == end) return fail(failure, reader.line, std::string(expected) + ", found the end of the file");
  if (parsed_end == end && reader.at_end_of_file) {
    return fail(failure, reader.line, std::string(expected) + " ending in a line feed, found the end of the file");
  }
  return fail(failure, reader.line, expected);
}

// Parses one line of count numbers into values.
bool read_number_line(GridFileReader& reader, double* values, int count, const char* expected, ReadFailure* failure) {
  if (!next_line_ready(reader, failure)) return false;
  const char* start = reader.buffer + reader.start;
  const char* end = reader.buffer + reader.end;
  const char* p = parse_numbers(start, end, values, count);
  if (p == nullptr || p == end || *p != '\n') return line_fault(reader, p, expected, failure);
  reader.start = static_cast<std::size_t>(p + 1 - reader.buffer);
  ++reader.line;
  return true;
}

// Parses a header line: a decimal integer without sign or leading zeros.
bool read_integer_line(GridFileReader& reader, long long* value, const char* expected, ReadFailure* failure) {
  if (!next_line_ready(reader, failure)) return false;
  const char* p = reader.buffer + reader.start;
  const char* end = reader.buffer + reader.end;
  const char* digits = p;
  long long number = 0;
  while (p < end && is_digit(*p) && p - digits < 10) number = number * 10 + (*p++ - '0');
  const bool leading_zero = p - digits > 1 && *digits == '0';
  if (p == digits || leading_zero || p == end || *p != '\n') return line_fault(reader, p, expected, failure);
  reader.start = static_cast<std::size_t>(p + 1 - reader.buffer);
  ++reader.line;
  *value = number;
  return true;
}

}  // namespace

bool open_grid_file_reader(const char* path, GridFileReader* reader, ReadFailure* failure) {
  *reader = GridFileReader{nullptr, nullptr, 0, 0, false, 1, 0};
  reader->stream = std::fopen(path, "rb");
  if (reader->stream == nullptr) return fail(failure, 0, "", errno);
  // The reader has its own block; the stream's buffer would be a second copy.
  std::setvbuf(reader->stream, nullptr, _IONBF, 0);
  reader->buffer = static_cast<char*>(std::malloc(kReadBlock));
  if (reader->buffer == nullptr) return fail(failure, 0, "", ENOMEM);
  long long marker = 0;
  long long side = 0;
  if (!read_integer_line(*reader, &marker, "the format marker \"1\"", failure)) return false;
  if (marker != 1) return fail(failure, 1, "the format marker \"1\"");
  const std::string side_expected = "N, an even number of rows from 0 to " + std::to_string(kMaxSide);
  if (!read_integer_line(*reader, &side, side_expected.c_str(), failure)) return false;
  if (side % 2 != 0 || side > kMaxSide) return fail(failure, 2, side_expected);
  reader->N = static_cast<std::int32_t>(side);
  return true;
}

bool read_grid_file_body(GridFileReader& reader, double* points, double* angles, ReadFailure* failure) {
  const auto cells = static_cast<std::size_t>(reader.N) * static_cast<std::size_t>(reader.N);
  for (std::size_t k = 0; k < cells; ++k) {
    if (!read_number_line(reader, points + 3 * k, 3, kExpectedPoint, failure)) return false;
  }
  for (std::size_t k = 0; k < cells; ++k) {
    if (!read_number_line(reader, angles + k, 1, kExpectedAngle, failure)) return false;
  }
  if (!next_line_ready(reader, failure)) return false;
  if (reader.start != reader.end) {
    return fail(failure, reader.line, "the end of the file after line " + std::to_string(reader.line - 1));
  }
  return true;
}

void close_grid_file_reader(GridFileReader* reader) {
  if (reader->stream != nullptr) std::fclose(reader->stream);
  std::free(reader->buffer);
  *reader = GridFileReader{nullptr, nullptr, 0, 0, false, 0, 0};
}

std::string read_failure_message(const ReadFailure& failure, const char* path) {
  if (failure.line == 0) return "cannot read \"" + escaped_for_message(path) + "\": " + std::strerror(failure.error);
  return escaped_for_message(path) + ": line " + std::to_string(failure.line) + ": expected " + failure.expected;
}

}  // namespace sphgrid
