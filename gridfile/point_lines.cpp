// The point section.
//
// Sines and cosines depend on one row or one column only, so they are
// computed once each. A row prints the distinct column magnitudes times its
// sin theta (in practice once per cluster of near-equal magnitudes), each
// with and without a minus sign; every cell is then three copies: x, y and
// the row's z.
#include "gridfile/point_lines.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gridfile/column_magnitudes.h"
#include "gridfile/fixed6_inline.h"

namespace sphgrid::detail {
namespace {

// Every copy moves 16 bytes, what follows overwriting the excess.
constexpr std::size_t kCopySize = 16;
// The longest point line, two signed coordinates with their spaces and a
// signed z with its line feed, plus the excess of its last copy.
constexpr std::size_t kPointLineRoom = 10 + 10 + kCopySize;

// A coordinate and its space, "d.dddddd " or "-d.dddddd ", at slot
// 2 * index or 2 * index + 1: the slot's low bit is the minus sign.
struct CoordinateText {
  char text[kCopySize];
};

std::size_t coordinate_length(std::uint32_t slot) { return 9 + (slot & 1); }

void set_coordinate_texts(CoordinateText* texts, std::int32_t index, std::uint64_t digits) {
  char* positive = texts[signed_slot(index, false)].text;
  char* negative = texts[signed_slot(index, true)].text;
  std::memcpy(positive, &digits, 8);
  positive[8] = ' ';
  negative[0] = '-';
  std::memcpy(negative + 1, &digits, 8);
  negative[9] = ' ';
}

// Prints each cluster once, by its smallest member. Returns false, with the
// texts unfinished, if some cluster's ends print differently.
bool print_cluster_texts(const ColumnMagnitudes& columns, double sin_theta, CoordinateText* texts) {
  for (std::int32_t c = 0; c < columns.clusters; ++c) {
    const double smallest = columns.magnitudes[columns.cluster_start[c]];
    const double largest = columns.magnitudes[columns.cluster_start[c + 1] - 1];
    const std::uint32_t millionths = small_millionths(smallest * sin_theta);
    if (largest != smallest && small_millionths(largest * sin_theta) != millionths) return false;
    set_coordinate_texts(texts, c, one_digit_fixed6_word(millionths));
  }
  return true;
}

void print_magnitude_texts(const ColumnMagnitudes& columns, double sin_theta, CoordinateText* texts) {
  for (std::int32_t m = 0; m < columns.count; ++m) {
    set_coordinate_texts(texts, m, small_fixed6_word(columns.magnitudes[m] * sin_theta));
  }
}

// The row's z and its line feed; |cos theta| <= 1, so it fits one copy.
struct ZText {
  char text[kFixed6MaxLength + 1];
  std::size_t length;
};

ZText z_text(double cos_theta) {
  ZText z;
  char* end = append_small_fixed6(z.text, cos_theta);
  *end++ = '\n';
  z.length = static_cast<std::size_t>(end - z.text);
  return z;
}

// Lines for columns [first, end) of a row, into room known to be there.
char* append_point_lines(char* out, const ColumnSlots& slots, const CoordinateText* texts, const ZText& z,
                         std::int32_t first, std::int32_t end) {
  // Local copies, so that the stores into the block are not taken to change them.
  char z_copy[kCopySize];
  std::memcpy(z_copy, z.text, kCopySize);
  const std::size_t z_length = z.length;
  const std::uint32_t* __restrict x_slots = slots.x;
  const std::uint32_t* __restrict y_slots = slots.y;
  for (std::int32_t j = first; j < end; ++j) {
    const std::uint32_t x = x_slots[j];
    const std::uint32_t y = y_slots[j];
    std::memcpy(out, texts[x].text, kCopySize);
    out += coordinate_length(x);
    std::memcpy(out, texts[y].text, kCopySize);
    out += coordinate_length(y);
    std::memcpy(out, z_copy, kCopySize);
    out += z_length;
  }
  return out;
}

void write_point_row(OutputBlock& block, const SamplingGrid& grid, const ColumnMagnitudes& columns,
                     CoordinateText* texts, AngleTable& table, std::int32_t i) {
  const double theta = polar_angle(grid, i);
  std::fill_n(table.entries + cell_position(grid, i, 0), grid.N, theta);
  const double sin_theta = std::sin(theta);
  // Rounding rarely splits a cluster; that row prints every magnitude.
  const bool by_cluster = print_cluster_texts(columns, sin_theta, texts);
  if (!by_cluster) print_magnitude_texts(columns, sin_theta, texts);
  const ColumnSlots& slots = by_cluster ? columns.by_cluster : columns.by_magnitude;
  const ZText z = z_text(std::cos(theta));
  for (std::int32_t j = 0; j < grid.N;) {
    if (kBlockSize - block.used < kPointLineRoom) flush_block(block);
    const auto room = static_cast<std::int32_t>((kBlockSize - block.used) / kPointLineRoom);
    const std::int32_t end = std::min(grid.N, j + room);
    end_line(block, append_point_lines(block.data + block.used, slots, texts, z, j, end));
    j = end;
  }
}

}  // namespace

void write_point_lines(OutputBlock& block, const SamplingGrid& grid, AngleTable& table, double cluster_width) {
  if (grid.N == 0) return;
  ColumnMagnitudes columns;
  if (!make_column_magnitudes(grid, cluster_width, &columns)) {
    block.error = ENOMEM;
    return;
  }
  auto* texts = static_cast<CoordinateText*>(std::malloc(2 * static_cast<std::size_t>(columns.count) * sizeof(CoordinateText)));
  if (texts == nullptr) block.error = ENOMEM;
  for (std::int32_t i = 0; i < grid.N && block.error == 0; ++i) write_point_row(block, grid, columns, texts, table, i);
  std::free(texts);
  release_column_magnitudes(&columns);
}

}  // namespace sphgrid::detail
