// The grid file writer.
//
// Sines and cosines depend on one row or one column only, so they are
// computed once each. A row prints each distinct column magnitude times its
// sin theta once, and every cell is then two copied numbers and the row's
// z. The angle section is runs of equal lines, each printed once and copied.
#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gridfile/column_magnitudes.h"
#include "gridfile/fixed6_inline.h"
#include "gridfile/gridfile.h"
#include "gridfile/output_block.h"

namespace sphgrid {
namespace {

using detail::ColumnMagnitudes;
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

// Lines of numbers below 10 are at most 16 bytes: copied in one piece.
constexpr std::size_t kShortLine = 16;

// Six-decimal rounding of every distinct magnitude times sin theta, in a
// loop of plain double arithmetic that the compiler vectorises: adding 2^52
// rounds the scaled value to an integer, which then stands in the low bits
// of the sum. Its distance from a tie is kept, because a product closer to
// one than a multiplication can settle must be rounded exactly.
constexpr double kRoundingShift = 0x1p52;

void round_row_magnitudes(const ColumnMagnitudes& columns, double sin_theta, double* __restrict shifted,
                          double* __restrict tie_distance) {
  const double* __restrict magnitudes = columns.magnitudes;
  for (std::int32_t m = 0; m < columns.count; ++m) {
    const double scaled = magnitudes[m] * sin_theta * 1e6;
    shifted[m] = scaled + kRoundingShift;
    tie_distance[m] = std::fabs(std::fabs(scaled - (shifted[m] - kRoundingShift)) - 0.5);
  }
}

// Per-row scratch: the rounded magnitudes and their texts.
struct RowTexts {
  double* shifted;
  double* tie_distance;
  std::uint64_t* texts;
};

// The text of every distinct magnitude times sin theta: all below 1, so
// eight characters each. The magnitudes ascend, and neighbours often round
// to the same millionths; their digits are then reused.
void print_row_magnitudes(const ColumnMagnitudes& columns, double sin_theta, const RowTexts& row) {
  round_row_magnitudes(columns, sin_theta, row.shifted, row.tie_distance);
  std::uint32_t last_millionths = 0;
  std::uint64_t last_text = detail::one_digit_fixed6_word(0);
  for (std::int32_t m = 0; m < columns.count; ++m) {
    auto millionths = static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>(row.shifted[m]));
    if (row.tie_distance[m] <= detail::kTieMargin) {
      millionths = detail::small_millionths(columns.magnitudes[m] * sin_theta);
    }
    if (millionths != last_millionths) {
      last_millionths = millionths;
      last_text = detail::one_digit_fixed6_word(millionths);
    }
    row.texts[m] = last_text;
  }
}

char* append_coordinate(char* out, std::uint32_t slot, const std::uint64_t* texts) {
  out = detail::append_signed_word(out, (slot & detail::kNegativeSlot) != 0, texts[slot & ~detail::kNegativeSlot]);
  *out = ' ';
  return out + 1;
}

// The longest point line: two signed coordinates and their spaces, then z
// and its line feed, of which 16 bytes are always copied.
constexpr std::size_t kPointLineRoom = 2 * 10 + kShortLine;

// Columns first to first + count of row i, into room known to be there.
char* append_point_lines(char* out, const ColumnMagnitudes& columns, const std::uint64_t* texts,
                         const NumberLine& z, std::int32_t first, std::int32_t count) {
  // Local copies, so that the stores into the block are not taken to change them.
  const std::size_t z_length = z.length;
  char z_text[kShortLine];
  std::memcpy(z_text, z.text, kShortLine);
  const std::uint32_t* __restrict x_slot = columns.x_slot;
  const std::uint32_t* __restrict y_slot = columns.y_slot;
  for (std::int32_t j = first; j < first + count; ++j) {
    out = append_coordinate(out, x_slot[j], texts);
    out = append_coordinate(out, y_slot[j], texts);
    std::memcpy(out, z_text, kShortLine);
    out += z_length;
  }
  return out;
}

void write_point_row(OutputBlock& block, const SamplingGrid& grid, const ColumnMagnitudes& columns,
                     const RowTexts& row, AngleTable& table, std::int32_t i) {
  const double theta = polar_angle(grid, i);
  std::fill_n(table.entries + cell_position(grid, i, 0), grid.N, theta);
  print_row_magnitudes(columns, std::sin(theta), row);
  // |cos theta| <= 1, so z's line is short.
  const NumberLine z = number_line(std::cos(theta));
  for (std::int32_t j = 0; j < grid.N;) {
    std::size_t room = (detail::kBlockSize - block.used) / kPointLineRoom;
    if (room == 0) {
      detail::flush_block(block);
      room = detail::kBlockSize / kPointLineRoom;
    }
    const auto count = static_cast<std::int32_t>(std::min<std::size_t>(room, static_cast<std::size_t>(grid.N - j)));
    char* end = append_point_lines(block.data + block.used, columns, row.texts, z, j, count);
    detail::end_line(block, end);
    j += count;
  }
}

void write_point_lines(OutputBlock& block, const SamplingGrid& grid, AngleTable& table) {
  if (grid.N == 0) return;
  ColumnMagnitudes columns;
  if (!detail::make_column_magnitudes(grid, &columns)) {
    block.error = ENOMEM;
    return;
  }
  const auto count = static_cast<std::size_t>(columns.count);
  // One allocation for the three per-row arrays of count entries each.
  auto* scratch = static_cast<double*>(std::malloc(3 * count * sizeof(double)));
  const RowTexts row{scratch, scratch + count, reinterpret_cast<std::uint64_t*>(scratch + 2 * count)};
  if (scratch == nullptr) block.error = ENOMEM;
  for (std::int32_t i = 0; i < grid.N && block.error == 0; ++i) write_point_row(block, grid, columns, row, table, i);
  std::free(scratch);
  detail::release_column_magnitudes(&columns);
}

// Entries from k on that hold the same double, bit for bit.
std::int32_t equal_run(const AngleTable& table, std::int32_t k) {
  const auto bits = std::bit_cast<std::uint64_t>(angle_at(table, k));
  std::int32_t end = k + 1;
  while (end < table.count && std::bit_cast<std::uint64_t>(angle_at(table, end)) == bits) ++end;
  return end - k;
}

void write_angle_lines(OutputBlock& block, const AngleTable& table) {
  for (std::int32_t k = 0; k < table.count && block.error == 0;) {
    const std::int32_t run = equal_run(table, k);
    const NumberLine line = number_line(angle_at(table, k));
    detail::write_repeated(block, line.text, line.length, static_cast<std::size_t>(run));
    k += run;
  }
}

}  // namespace

int write_grid_file(std::FILE* stream, const SamplingGrid& grid, AngleTable& table) {
  OutputBlock block;
  if (!detail::open_output_block(stream, &block)) return ENOMEM;
  write_integer_line(block, 1);
  write_integer_line(block, grid.N);
  write_point_lines(block, grid, table);
  write_angle_lines(block, table);
  return detail::close_output_block(&block);
}

}  // namespace sphgrid
