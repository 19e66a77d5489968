// The grid file writer: the header, the point section, then the angle
// section, whose lines repeat each row's polar angle N times.
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "gridfile/fixed6_inline.h"
#include "gridfile/gridfile.h"
#include "gridfile/grid_file_writer.h"
#include "gridfile/point_lines.h"

namespace sphgrid {
namespace {

using detail::NumberLine;
using detail::GridFileWriter;

void write_integer_line(GridFileWriter& writer, std::int32_t value) {
  char* out = detail::line_start(writer);
  const int length = std::snprintf(out, detail::kLineRoom, "%d\n", value);
  detail::end_line(writer, out + length);
}

// After the point pass, table entry k of row i holds exactly polar_angle(i),
// so each row's N angle lines are one text, printed once and copied; the
// table need not be read back.
void write_angle_lines(GridFileWriter& writer, const SamplingGrid& grid) {
  for (std::int32_t i = 0; i < grid.N && writer.error == 0; ++i) {
    const NumberLine line = detail::number_line(polar_angle(grid, i));
    detail::write_repeated(writer, line.text, line.length, static_cast<std::size_t>(grid.N));
  }
}

}  // namespace

int write_grid_file(std::FILE* stream, const SamplingGrid& grid, AngleTable& table) {
  GridFileWriter writer;
  if (!detail::open_grid_file_writer(stream, &writer)) return ENOMEM;
  write_integer_line(writer, 1);
  write_integer_line(writer, grid.N);
  detail::write_point_lines(writer, grid, table);
  write_angle_lines(writer, grid);
  return detail::close_grid_file_writer(&writer);
}

}  // namespace sphgrid
