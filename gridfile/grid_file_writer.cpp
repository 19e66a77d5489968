// The grid file writer.
//
// Every sine and cosine depends on one row or one column only, so they are
// computed once per row and per column; each cell costs two multiplications
// and two number conversions. A row's z and every repeated angle are printed
// once and copied. Text is staged in a large block handed to fwrite whole.
#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gridfile/gridfile.h"

namespace sphgrid {
namespace {

constexpr std::size_t kBlockSize = 256 * 1024;
// Room for the longest possible line: three numbers, two spaces, a line feed.
constexpr std::size_t kLineRoom = 3 * kFixed6MaxLength + 3;

// The borrowed stream, the staging block and the first write error.
struct GridFileWriter {
  std::FILE* stream;
  char* block;
  std::size_t used;
  int error;
};

void flush_block(GridFileWriter& writer) {
  // After a failure the rest is dropped: one error is enough, and a full
  // disk must not keep the run busy for the whole grid.
  if (writer.error == 0 && writer.used != 0) {
    errno = 0;
    if (std::fwrite(writer.block, 1, writer.used, writer.stream) != writer.used) {
      writer.error = errno != 0 ? errno : EIO;
    }
  }
  writer.used = 0;
}

// Where the next line goes, with room for any line guaranteed.
char* line_start(GridFileWriter& writer) {
  if (kBlockSize - writer.used < kLineRoom) flush_block(writer);
  return writer.block + writer.used;
}

void end_line(GridFileWriter& writer, const char* line_end) {
  writer.used = static_cast<std::size_t>(line_end - writer.block);
}

void write_integer_line(GridFileWriter& writer, std::int32_t value) {
  char* out = line_start(writer);
  const int length = std::snprintf(out, kLineRoom, "%d\n", value);
  end_line(writer, out + length);
}

// "%f\n" of value, kept as text so that it can be copied line after line.
struct NumberLine {
  char text[kFixed6MaxLength + 1];
  std::size_t length;
};

NumberLine number_line(double value) {
  NumberLine line;
  char* end = append_fixed6(line.text, value);
  *end++ = '\n';
  line.length = static_cast<std::size_t>(end - line.text);
  return line;
}

char* append_point_line(char* out, double x, double y, const NumberLine& z) {
  out = append_fixed6(out, x);
  *out++ = ' ';
  out = append_fixed6(out, y);
  *out++ = ' ';
  std::memcpy(out, z.text, z.length);
  return out + z.length;
}

struct ColumnTrig {
  double* cos_phi;
  double* sin_phi;
};

bool make_column_trig(const SamplingGrid& grid, ColumnTrig* trig) {
  auto* values = static_cast<double*>(std::malloc(2 * static_cast<std::size_t>(grid.N) * sizeof(double)));
  if (values == nullptr) return false;
  *trig = ColumnTrig{values, values + grid.N};
  for (std::int32_t j = 0; j < grid.N; ++j) {
    const double phi = azimuth(grid, j);
    trig->cos_phi[j] = std::cos(phi);
    trig->sin_phi[j] = std::sin(phi);
  }
  return true;
}

void write_point_row(GridFileWriter& writer, const SamplingGrid& grid, const ColumnTrig& trig,
                     AngleTable& table, std::int32_t i) {
  const double theta = polar_angle(grid, i);
  std::fill_n(table.entries + cell_position(grid, i, 0), grid.N, theta);
  const double sin_theta = std::sin(theta);
  const NumberLine z = number_line(std::cos(theta));
  for (std::int32_t j = 0; j < grid.N; ++j) {
    char* out = line_start(writer);
    end_line(writer, append_point_line(out, trig.cos_phi[j] * sin_theta, trig.sin_phi[j] * sin_theta, z));
  }
}

void write_point_lines(GridFileWriter& writer, const SamplingGrid& grid, AngleTable& table) {
  if (grid.N == 0) return;
  ColumnTrig trig;
  if (!make_column_trig(grid, &trig)) {
    writer.error = ENOMEM;
    return;
  }
  for (std::int32_t i = 0; i < grid.N && writer.error == 0; ++i) write_point_row(writer, grid, trig, table, i);
  std::free(trig.cos_phi);
}

// Runs of equal entries (a whole row each) are printed once and copied.
void write_angle_lines(GridFileWriter& writer, const AngleTable& table) {
  NumberLine line{};
  std::uint64_t line_bits = 0;
  bool have_line = false;
  for (std::int32_t k = 0; k < table.count && writer.error == 0; ++k) {
    const auto bits = std::bit_cast<std::uint64_t>(angle_at(table, k));
    if (!have_line || bits != line_bits) {
      line = number_line(angle_at(table, k));
      line_bits = bits;
      have_line = true;
    }
    char* out = line_start(writer);
    std::memcpy(out, line.text, line.length);
    end_line(writer, out + line.length);
  }
}

}  // namespace

int write_grid_file(std::FILE* stream, const SamplingGrid& grid, AngleTable& table) {
  GridFileWriter writer{stream, static_cast<char*>(std::malloc(kBlockSize)), 0, 0};
  if (writer.block == nullptr) return ENOMEM;
  write_integer_line(writer, 1);
  write_integer_line(writer, grid.N);
  write_point_lines(writer, grid, table);
  write_angle_lines(writer, table);
  flush_block(writer);
  std::free(writer.block);
  return writer.error;
}

}  // namespace sphgrid
