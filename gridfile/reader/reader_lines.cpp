// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The reader's lines. Runs of lines of the common shape go through the
// word-wide line parsers (a point line, or four angle lines, at once) while
// the block holds a whole run of the longest such shape; any other line,
// and the block's last bytes, go one line at a time through the general
// parser, which also names what is wrong.
#include "reader_lines.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "grid/errno_code.h"
#include "reader_numbers.h"

namespace sphgrid {
namespace {

using detail::ReaderState;

static_assert(2 * kMaxGridParameter == 46340, "the header's message names the largest N");
constexpr std::int32_t kMaxSide = 2 * kMaxGridParameter;
const char* const kExpectedMarker = "the format marker \"1\"";
const char* const kExpectedSide = "N, an even number of rows from 0 to 46340";
const char* const kExpectedPoint =
    "a point \"x y z\": three numbers with six decimals, separated by single spaces";
const char* const kExpectedAngle = "an angle: one number with six decimals";
// The longest common-shape lines, "-d.dddddd -d.dddddd -d.dddddd\n" and
// "-d.dddddd\n", and the bytes the word-wide parser reads for them.
constexpr std::ptrdiff_t kCommonPointBytes = 30;
constexpr std::ptrdiff_t kCommonAngleBytes = 10;
constexpr std::ptrdiff_t kCommonAngleRunBytes = 40;  // four angle lines at once

ReadResult format_failure(long long line, const char* expected, const char* detail = "") noexcept {
  try {
    return ReadResult{make_error_code(errc::malformed_grid_file), line, std::string(expected) + detail, {}};
  } catch (const std::bad_alloc&) {
    return system_failure(ENOMEM);
  }
}

// result with the line at fault's first bytes, from start to its line feed
// or to end; without them when their memory cannot be had.
ReadResult with_found(ReadResult result, const char* start, const char* end) noexcept {
  const std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(end - start), kFoundBytes);
  const void* feed = std::memchr(start, '\n', length);
  try {
    result.found.assign(start, feed != nullptr ? static_cast<const char*>(feed) : start + length);
  } catch (const std::bad_alloc&) {
    result.found.clear();
  }
  return result;
}

// The lines the reader parses, by what their first bytes may be.
enum class LineKind { marker, side, point, angle, end_of_file };

// Whether the count numbers' text [p, end), which holds no line feed, can
// still begin a line of them: "-?D+.DDDDDD" with at most kMaxIntegerDigits
// integer digits, separated by single spaces.
bool could_begin_numbers(const char* p, const char* end, int count) noexcept {
  for (int n = 0; n < count; ++n) {
    if (n > 0) {
      if (p == end) return true;
      if (*p++ != ' ') return false;
    }
    p += p < end && *p == '-';
    const char* digits = p;
    while (p < end && is_decimal_digit(*p)) ++p;
    if (p - digits > kMaxIntegerDigits) return false;
    if (p == end) return true;
    if (p == digits || *p++ != '.') return false;
    const char* decimals = p;
    while (p < end && is_decimal_digit(*p) && p - decimals < 6) ++p;
    if (p == end) return true;
    if (p - decimals < 6) return false;
  }
  return p == end;
}

// Whether [p, end), which holds no line feed, can still begin a line of
// this kind. A header line is digits without a leading zero (the marker
// "1" itself); nothing may follow the last angle line.
bool could_begin(LineKind kind, const char* p, const char* end) noexcept {
  const auto length = end - p;
  switch (kind) {
    case LineKind::marker: return length == 1 && *p == '1';
    case LineKind::side:
      return length <= 10 && std::all_of(p, end, is_decimal_digit) && !(length > 1 && *p == '0');
    case LineKind::point: return could_begin_numbers(p, end, 3);
    case LineKind::angle: return could_begin_numbers(p, end, 1);
    case LineKind::end_of_file: return length == 0;
  }
  return false;
}

// True when the next line can be parsed: the block holds a longest line's
// bytes, all that the input has left, or a whole line; from an input of
// unknown size (a pipe, a socket), also the first bytes of a line that are
// already wrong, told now rather than after waiting for the rest of a line
// that cannot be right. Otherwise the reader wants input. An input of known
// size gives the rest without waiting, and the line at fault whole.
bool next_line_ready(ReaderState& reader, LineKind kind) noexcept {
  if (reader.end - reader.start >= kMaxLine || reader.at_end_of_input) return true;
  const char* start = reader.buffer.get() + reader.start;
  const char* end = reader.buffer.get() + reader.end;
  if (reader.size == 0 && start != end &&
      (std::memchr(start, '\n', reader.end - reader.start) != nullptr || !could_begin(kind, start, end))) {
    return true;
  }
  reader.wants_input = true;
  return false;
}

// The account of a line that did not parse as what it should be.
ReadResult line_fault(const ReaderState& reader, const char* parsed_end, const char* expected) noexcept {
  const char* start = reader.buffer.get() + reader.start;
  const char* end = reader.buffer.get() + reader.end;
  if (start == end) return format_failure(reader.line, expected, ", found the end of the file");
  if (parsed_end == end && reader.at_end_of_input) {
    return with_found(format_failure(reader.line, expected, " ending in a line feed, found the end of the file"),
                      start, end);
  }
  return with_found(format_failure(reader.line, expected), start, end);
}

// Marks the text up to p (the byte after a line feed) as parsed, lines of it.
void consume(ReaderState& reader, const char* p, std::size_t lines) noexcept {
  const auto next = static_cast<std::size_t>(p - reader.buffer.get());
  reader.consumed += next - reader.start;
  reader.start = next;
  reader.line += static_cast<long long>(lines);
}

// Parses count numbers separated by single spaces; returns the end of the
// last one, or nullptr.
const char* parse_numbers(const char* p, const char* end, double* values, int count) noexcept {
  for (int n = 0; n < count; ++n) {
    if (n > 0) {
      if (p >= end || *p != ' ') return nullptr;
      ++p;
    }
    p = parse_general_number(p, end, &values[n]);
    if (p == nullptr) return nullptr;
  }
  return p;
}

// Parses one line of count numbers into values, by the general parser; the
// line is ready (next_line_ready).
ReadResult read_number_line(ReaderState& reader, double* values, int count, const char* expected) noexcept {
  const char* start = reader.buffer.get() + reader.start;
  const char* end = reader.buffer.get() + reader.end;
  const char* p = parse_numbers(start, end, values, count);
  if (p == nullptr || p == end || *p != '\n') return line_fault(reader, p, expected);
  consume(reader, p + 1, 1);
  return {};
}

// Parses a ready header line: a decimal integer without sign or leading zeros.
ReadResult read_integer_line(ReaderState& reader, long long* value, const char* expected) noexcept {
  const char* p = reader.buffer.get() + reader.start;
  const char* end = reader.buffer.get() + reader.end;
  const char* digits = p;
  long long number = 0;
  while (p < end && is_decimal_digit(*p) && p - digits < 10) number = number * 10 + (*p++ - '0');
  const bool leading_zero = p - digits > 1 && *digits == '0';
  if (p == digits || leading_zero || p == end || *p != '\n') return line_fault(reader, p, expected);
  consume(reader, p + 1, 1);
  *value = number;
  return {};
}

// Parses common-shape point lines into points from point first on while the
// block holds the longest such line whole, up to point room; returns the
// point after the last one parsed.
std::size_t common_point_lines(ReaderState& reader, double* points, std::size_t first, std::size_t room) noexcept {
  const char* p = reader.buffer.get() + reader.start;
  const char* end = reader.buffer.get() + reader.end;
  std::size_t k = first;
  while (k < room && end - p >= kCommonPointBytes) {
    std::uint64_t bad = 0;
    const char* q = parse_common_point_line(p, points + 3 * k, &bad);
    if (bad != 0) break;
    p = q;
    ++k;
  }
  consume(reader, p, k - first);
  return k;
}

std::size_t common_angle_lines(ReaderState& reader, double* angles, std::size_t first, std::size_t room) noexcept {
  const char* p = reader.buffer.get() + reader.start;
  const char* end = reader.buffer.get() + reader.end;
  std::size_t k = first;
  while (room - k >= 4 && end - p >= kCommonAngleRunBytes) {
    std::uint64_t bad = 0;
    const char* q = parse_common_angle_lines(p, angles + k, &bad);
    if (bad != 0) break;
    p = q;
    k += 4;
  }
  while (k < room && end - p >= kCommonAngleBytes) {
    std::uint64_t bad = 0;
    const char* q = parse_common_number(p, '\n', angles + k, &bad);
    if (bad != 0) break;
    p = q;
    ++k;
  }
  consume(reader, p, k - first);
  return k;
}

// Lines of `numbers` numbers each into out, from line *read of the section
// on, until *read == room or about one block of text is parsed: runs of the
// common shape at once, any other line (or the block's end) the general way.
template <std::size_t numbers, auto common_lines>
ReadResult read_number_lines(ReaderState& reader, double* out, std::size_t* read, std::size_t room,
                             const char* expected) noexcept {
  constexpr LineKind kind = numbers == 3 ? LineKind::point : LineKind::angle;
  const std::uint64_t start = reader.consumed;
  while (*read < room && reader.consumed - start < kReadBlock) {
    *read = common_lines(reader, out, *read, room);
    if (*read == room) break;
    if (!next_line_ready(reader, kind)) break;
    if (ReadResult result = read_number_line(reader, out + numbers * *read, numbers, expected); result.error) {
      return result;
    }
    ++*read;
  }
  return {};
}

}  // namespace

ReadResult system_failure(int error) noexcept { return ReadResult{detail::errno_code(error), 0, {}, {}}; }

ReadResult sphgrid_failure(errc error) noexcept { return ReadResult{make_error_code(error), 0, {}, {}}; }

ReadResult read_header(ReaderState& reader) noexcept {
  while (!reader.header_read) {
    const bool marker = reader.line == 1;
    if (!next_line_ready(reader, marker ? LineKind::marker : LineKind::side)) return {};
    const char* expected = marker ? kExpectedMarker : kExpectedSide;
    long long value = 0;
    // The line stays in the block once parsed, for a failure to show.
    const char* line = reader.buffer.get() + reader.start;
    if (ReadResult result = read_integer_line(reader, &value, expected); result.error) return result;
    const char* line_end = reader.buffer.get() + reader.start;
    if (marker) {
      if (value != 1) return with_found(format_failure(1, kExpectedMarker), line, line_end);
      continue;
    }
    if (value % 2 != 0 || value > kMaxSide) return with_found(format_failure(2, kExpectedSide), line, line_end);
    reader.N = static_cast<std::int32_t>(value);
    reader.header_read = true;
  }
  // Whether the rest of the input can hold N, every point line having at
  // least 27 bytes and every angle line 9.
  const std::uint64_t cells = cell_count(reader);
  reader.holds_side =
      reader.size_backed && reader.size != 0 && reader.size >= reader.consumed + cells * (27 + 9);
  return {};
}

ReadResult read_point_lines(ReaderState& reader, double* points, std::size_t room) noexcept {
  return read_number_lines<3, common_point_lines>(reader, points, &reader.points_read, room, kExpectedPoint);
}

ReadResult read_angle_lines(ReaderState& reader, double* angles, std::size_t room) noexcept {
  return read_number_lines<1, common_angle_lines>(reader, angles, &reader.angles_read, room, kExpectedAngle);
}

ReadResult check_end_of_file(ReaderState& reader) noexcept {
  if (!next_line_ready(reader, LineKind::end_of_file)) return {};
  if (reader.start != reader.end) {
    char after[48];
    std::snprintf(after, sizeof after, " after line %lld", reader.line - 1);
    return with_found(format_failure(reader.line, "the end of the file", after), reader.buffer.get() + reader.start,
                      reader.buffer.get() + reader.end);
  }
  reader.finished = true;
  return {};
}

}  // namespace sphgrid
