// The grid file writer: the header, the point section, then the angle
// section, whose lines repeat each row's polar angle N times.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gridfile/fixed6_inline.h"
#include "gridfile/gridfile.h"
#include "gridfile/output_block.h"
#include "gridfile/point_lines.h"

namespace sphgrid {
namespace {

using detail::NumberLine;
using detail::OutputBlock;

void write_integer_line(OutputBlock& block, std::int32_t value) {
  char* out = detail::line_start(block);
  const int length = std::snprintf(out, detail::kLineRoom, "%d\n", value);
  detail::end_line(block, out + length);
}

// After the point pass, table entry k of row i holds exactly polar_angle(i),
// so each row's N angle lines are one text, printed once and copied; the
// table need not be read back.
void write_angle_lines(OutputBlock& block, const SamplingGrid& grid) {
  for (std::int32_t i = 0; i < grid.N && block.error == 0; ++i) {
    const NumberLine line = detail::number_line(polar_angle(grid, i));
    detail::write_repeated(block, line.text, line.length, static_cast<std::size_t>(grid.N));
  }
}

}  // namespace

int write_grid_file(std::FILE* stream, const SamplingGrid& grid, AngleTable& table) {
  OutputBlock block;
  if (!detail::open_output_block(stream, &block)) return ENOMEM;
  write_integer_line(block, 1);
  write_integer_line(block, grid.N);
  detail::write_point_lines(block, grid, table);
  write_angle_lines(block, grid);
  return detail::close_output_block(&block);
}

}  // namespace sphgrid
