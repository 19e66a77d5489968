// The grid file writer: the header, the point section, then the angle
// section, which is runs of equal lines, each printed once and copied.
#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gridfile/gridfile.h"
#include "gridfile/output_block.h"
#include "gridfile/point_lines.h"

namespace sphgrid {
namespace {

using detail::OutputBlock;

// "%f\n" of value, kept as text so that it can be copied line after line.
struct NumberLine {
  char text[kFixed6MaxLength + 16];
  std::size_t length;
};

NumberLine number_line(double value) {
  NumberLine line;
  char* end = append_fixed6(line.text, value);
  *end++ = '\n';
  line.length = static_cast<std::size_t>(end - line.text);
  return line;
}

void write_integer_line(OutputBlock& block, std::int32_t value) {
  char* out = detail::line_start(block);
  const int length = std::snprintf(out, detail::kLineRoom, "%d\n", value);
  detail::end_line(block, out + length);
}

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// Whether entries [k, end) all hold entry k's double, bit for bit: each
// entry equals the one before it, which one memcmp of the run against
// itself shifted by an entry checks at the C library's speed.
bool all_equal(const AngleTable& table, std::int32_t k, std::int32_t end) {
  return std::memcmp(table.entries + k + 1, table.entries + k, static_cast<std::size_t>(end - k - 1) * sizeof(double)) == 0;
}

// Entries from k on that hold the same double, bit for bit. After the walk
// a run is usually as long as the one before it (a row), which is checked
// in one pass before the entries are counted one by one.
std::int32_t equal_run(const AngleTable& table, std::int32_t k, std::int32_t expected) {
  const std::int32_t guess_end = k + expected;
  if (expected > 0 && guess_end <= table.count && all_equal(table, k, guess_end) &&
      (guess_end == table.count || !same_bits(angle_at(table, guess_end), angle_at(table, k)))) {
    return expected;
  }
  std::int32_t end = k + 1;
  while (end < table.count && same_bits(angle_at(table, end), angle_at(table, k))) ++end;
  return end - k;
}

void write_angle_lines(OutputBlock& block, const AngleTable& table) {
  std::int32_t run = 0;
  for (std::int32_t k = 0; k < table.count && block.error == 0; k += run) {
    run = equal_run(table, k, run);
    const NumberLine line = number_line(angle_at(table, k));
    detail::write_repeated(block, line.text, line.length, static_cast<std::size_t>(run));
  }
}

}  // namespace

int write_grid_file(std::FILE* stream, const SamplingGrid& grid, AngleTable& table) {
  OutputBlock block;
  if (!detail::open_output_block(stream, &block)) return ENOMEM;
  write_integer_line(block, 1);
  write_integer_line(block, grid.N);
  detail::write_point_lines(block, grid, table);
  write_angle_lines(block, table);
  return detail::close_output_block(&block);
}

}  // namespace sphgrid
