// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The grid file reader: a strict parser of the format, fed in 1 MiB blocks
// so that its memory stays at one block beside the caller's arrays.
// The header's N is never trusted: a regular file's size must be able to
// hold it before anything is allocated, and a pipe's arrays grow only as
// its lines arrive.
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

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
// another shape. The eight-digits-in-a-word (SWAR) parse is Wojciech
// Mula's and Daniel Lemire's, as fast_float and simdjson use it. The 8 bytes
// are taken as one word: '.' is swapped for a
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

}  // namespace

namespace detail {

struct ReaderState {
  std::FILE* stream = nullptr;
  std::unique_ptr<char[], FreeDeleter> buffer;  // kReadBlock bytes
  std::size_t start = 0;  // text read but not yet parsed lies in [start, end)
  std::size_t end = 0;
  bool at_end_of_file = false;
  long long line = 1;          // number of the next line to parse, from 1
  std::int32_t N = 0;          // from line 2, once the header is read
  std::uint64_t size = 0;      // the file's size, 0 when not known
  std::uint64_t consumed = 0;  // bytes parsed
  std::size_t points_read = 0;
  std::size_t angles_read = 0;
  bool finished = false;       // the end of the file has been checked
  bool holds_side = false;     // the file's size can hold N's lines
};

void ReaderStateDeleter::operator()(ReaderState* state) const {
  if (state->stream != nullptr) std::fclose(state->stream);
  delete state;
}

}  // namespace detail

namespace {

using detail::ReaderState;

ReadResult system_failure(int error) { return ReadResult{{error, std::generic_category()}, 0, {}}; }

ReadResult format_failure(long long line, std::string expected) {
  return ReadResult{std::make_error_code(std::errc::bad_message), line, std::move(expected)};
}

// Moves the unparsed text to the block's start and reads until the block is
// full or the file ends.
ReadResult refill(ReaderState& reader) {
  char* buffer = reader.buffer.get();
  std::memmove(buffer, buffer + reader.start, reader.end - reader.start);
  reader.end -= reader.start;
  reader.start = 0;
  while (!reader.at_end_of_file && reader.end < kReadBlock) {
    errno = 0;
    const std::size_t got = std::fread(buffer + reader.end, 1, kReadBlock - reader.end, reader.stream);
    reader.end += got;
    if (got == 0) {
      if (std::ferror(reader.stream)) return system_failure(errno != 0 ? errno : EIO);
      reader.at_end_of_file = true;
    }
  }
  return {};
}

// Makes the next line whole in the block, if it fits one.
ReadResult next_line_ready(ReaderState& reader) {
  if (reader.end - reader.start >= kMaxLine || reader.at_end_of_file) return {};
  return refill(reader);
}

// The account of a line that did not parse as what it should be.
ReadResult line_fault(const ReaderState& reader, const char* parsed_end, const char* expected) {
  const char* start = reader.buffer.get() + reader.start;
  const char* end = reader.buffer.get() + reader.end;
  if (start == end) return format_failure(reader.line, std::string(expected) + ", found the end of the file");
  if (parsed_end == end && reader.at_end_of_file) {
    return format_failure(reader.line, std::string(expected) + " ending in a line feed, found the end of the file");
  }
  return format_failure(reader.line, expected);
}

void consume_line(ReaderState& reader, const char* line_feed) {
  const auto next = static_cast<std::size_t>(line_feed + 1 - reader.buffer.get());
  reader.consumed += next - reader.start;
  reader.start = next;
  ++reader.line;
}

// Parses one line of count numbers into values.
ReadResult read_number_line(ReaderState& reader, double* values, int count, const char* expected) {
  if (ReadResult ready = next_line_ready(reader); ready.error) return ready;
  const char* start = reader.buffer.get() + reader.start;
  const char* end = reader.buffer.get() + reader.end;
  const char* p = parse_numbers(start, end, values, count);
  if (p == nullptr || p == end || *p != '\n') return line_fault(reader, p, expected);
  consume_line(reader, p);
  return {};
}

// Parses a header line: a decimal integer without sign or leading zeros.
ReadResult read_integer_line(ReaderState& reader, long long* value, const char* expected) {
  if (ReadResult ready = next_line_ready(reader); ready.error) return ready;
  const char* p = reader.buffer.get() + reader.start;
  const char* end = reader.buffer.get() + reader.end;
  const char* digits = p;
  long long number = 0;
  while (p < end && is_digit(*p) && p - digits < 10) number = number * 10 + (*p++ - '0');
  const bool leading_zero = p - digits > 1 && *digits == '0';
  if (p == digits || leading_zero || p == end || *p != '\n') return line_fault(reader, p, expected);
  consume_line(reader, p);
  *value = number;
  return {};
}

std::size_t cell_count(const ReaderState& reader) {
  return static_cast<std::size_t>(reader.N) * static_cast<std::size_t>(reader.N);
}

// Whether the file's size can hold the header's N: every point line has at
// least 27 bytes and every angle line 9. Only then are arrays for all of N
// made at once; otherwise they grow as lines arrive, and a file too short
// for its N fails at the line where its text ends.
bool size_holds_side(const ReaderState& reader) {
  const std::uint64_t cells = cell_count(reader);
  return reader.size != 0 && reader.size >= reader.consumed + cells * (27 + 9);
}

ReadResult read_header(ReaderState& reader) {
  long long marker = 0;
  long long side = 0;
  if (ReadResult result = read_integer_line(reader, &marker, "the format marker \"1\""); result.error) return result;
  if (marker != 1) return format_failure(1, "the format marker \"1\"");
  const std::string side_expected = "N, an even number of rows from 0 to " + std::to_string(kMaxSide);
  if (ReadResult result = read_integer_line(reader, &side, side_expected.c_str()); result.error) return result;
  if (side % 2 != 0 || side > kMaxSide) return format_failure(2, side_expected);
  reader.N = static_cast<std::int32_t>(side);
  reader.holds_side = size_holds_side(reader);
  return {};
}

// After the last angle line nothing may follow.
ReadResult check_end_of_file(ReaderState& reader) {
  if (ReadResult ready = next_line_ready(reader); ready.error) return ready;
  if (reader.start != reader.end) {
    return format_failure(reader.line, "the end of the file after line " + std::to_string(reader.line - 1));
  }
  reader.finished = true;
  return {};
}

// Parses the next line where there is room for it; false when there is none.
bool next_body_line(ReaderState& reader, double* points, std::size_t point_count, double* angles,
                    std::size_t angle_count, ReadResult* result) {
  const std::size_t cells = cell_count(reader);
  if (reader.points_read < cells) {
    if (3 * (reader.points_read + 1) > point_count) return false;
    *result = read_number_line(reader, points + 3 * reader.points_read, 3, kExpectedPoint);
    ++reader.points_read;
  } else if (reader.angles_read < cells) {
    if (reader.angles_read + 1 > angle_count) return false;
    *result = read_number_line(reader, angles + reader.angles_read, 1, kExpectedAngle);
    ++reader.angles_read;
  } else {
    *result = check_end_of_file(reader);
  }
  return true;
}

}  // namespace

ReadResult open_grid_file_reader(const char* path, GridFileReader& reader) {
  reader.state.reset();
  std::unique_ptr<ReaderState, detail::ReaderStateDeleter> state(new ReaderState);
  state->stream = std::fopen(path, "rb");
  if (state->stream == nullptr) return system_failure(errno);
  // The reader has its own block; the stream's buffer would be a second copy.
  std::setvbuf(state->stream, nullptr, _IONBF, 0);
  struct stat status;
  if (fstat(fileno(state->stream), &status) == 0 && S_ISREG(status.st_mode)) {
    state->size = static_cast<std::uint64_t>(status.st_size);
  }
  state->buffer.reset(static_cast<char*>(std::malloc(kReadBlock)));
  if (state->buffer == nullptr) return system_failure(ENOMEM);
  if (ReadResult result = read_header(*state); result.error) return result;
  reader.state = std::move(state);
  return {};
}

std::int32_t grid_file_side(const GridFileReader& reader) { return reader.state ? reader.state->N : 0; }

bool grid_file_read(const GridFileReader& reader) { return reader.state && reader.state->finished; }

bool file_can_hold_side(const GridFileReader& reader) { return reader.state && reader.state->holds_side; }

ReadResult read_grid_file_step(GridFileReader& reader, double* points, std::size_t point_count, double* angles,
                               std::size_t angle_count, ReadProgress& progress) {
  if (!reader.state) return ReadResult{std::make_error_code(std::errc::invalid_argument), 0, {}};
  ReaderState& state = *reader.state;
  const std::uint64_t start = state.consumed;
  ReadResult result;
  while (!state.finished && state.consumed - start < kReadBlock &&
         next_body_line(state, points, point_count, angles, angle_count, &result)) {
    if (result.error) return result;
  }
  progress = ReadProgress{state.consumed, state.size};
  return result;
}

ReadResult read_grid_file_body(GridFileReader& reader, double* points, std::size_t point_count, double* angles,
                               std::size_t angle_count) {
  if (!reader.state) return ReadResult{std::make_error_code(std::errc::invalid_argument), 0, {}};
  const std::size_t cells = cell_count(*reader.state);
  if (point_count < 3 * cells || angle_count < cells) {
    return ReadResult{std::make_error_code(std::errc::invalid_argument), 0, {}};
  }
  ReadProgress progress;
  while (!grid_file_read(reader)) {
    if (ReadResult result = read_grid_file_step(reader, points, point_count, angles, angle_count, progress);
        result.error) {
      return result;
    }
  }
  return {};
}

ReadResult read_grid_file(const char* path, GridFileContents& contents) {
  contents = GridFileContents{};
  GridFileReader reader;
  if (ReadResult result = open_grid_file_reader(path, reader); result.error) return result;
  const std::size_t cells = cell_count(*reader.state);
  // Arrays for all of N only where the file's size can hold them; a pipe's,
  // or a file's too short for its N, grow with what arrives.
  constexpr std::size_t kFirstCells = 1 << 16;
  std::size_t room = file_can_hold_side(reader) ? cells : std::min(cells, kFirstCells);
  ReadProgress progress;
  while (!grid_file_read(reader)) {
    contents.points.resize(3 * room);
    contents.angles.resize(room);
    const std::size_t before = reader.state->points_read + reader.state->angles_read;
    if (ReadResult result = read_grid_file_step(reader, contents.points.data(), contents.points.size(),
                                                contents.angles.data(), contents.angles.size(), progress);
        result.error) {
      contents = GridFileContents{};
      return result;
    }
    if (reader.state->points_read + reader.state->angles_read == before && !grid_file_read(reader)) {
      room = std::min(cells, 2 * room);  // out of room: grow
    }
  }
  contents.N = reader.state->N;
  return {};
}

std::string read_failure_message(const ReadResult& result, const char* path) {
  if (!result.error) return {};
  if (result.line == 0) return "cannot read \"" + escaped_for_message(path) + "\": " + result.error.message();
  return escaped_for_message(path) + ": line " + std::to_string(result.line) + ": expected " + result.expected;
}

}  // namespace sphgrid
