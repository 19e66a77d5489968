// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The grid file writer: the header, the point section, then the angle
// section, whose lines repeat each row's polar angle N times.
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "gridfile/fixed6_inline.h"
#include "sphgrid/gridfile/gridfile.h"
#include "gridfile/grid_file_work.h"

namespace sphgrid {
namespace detail {
namespace {

// "%d\n" of a 32-bit integer: at most 11 characters and the line feed.
constexpr std::size_t kIntegerLineRoom = 13;
static_assert(kIntegerLineRoom <= kMaxReservation);

void write_integer_line(GridFileWriter& writer, std::int32_t value) {
  char* out = reserve(writer, kIntegerLineRoom);
  const int length = std::snprintf(out, kIntegerLineRoom, "%d\n", value);
  commit(writer, out + length);
}

// After the point pass, table entry k of row i holds exactly polar_angle(i),
// so each row's N angle lines are one text, printed once and copied; the
// table need not be read back.
static_assert(sizeof(NumberLine::text) <= kMaxReservation, "an angle line is one reservation");

void write_angle_lines(GridFileWriter& writer, const SamplingGrid& grid) {
  for (std::int32_t i = 0; i < grid.N && writer.error == 0; ++i) {
    const NumberLine line = number_line(polar_angle(grid, i));
    write_repeated(writer, line.text, line.length, static_cast<std::size_t>(grid.N));
  }
}

}  // namespace

bool prepare_grid_file_work(const SamplingGrid& grid, GridFileWork* work, double cluster_width) {
  *work = GridFileWork{};
  if (!allocate_grid_file_writer(&work->writer)) return false;
  if (prepare_point_section(grid, cluster_width, &work->points)) return true;
  release_grid_file_writer(&work->writer);
  return false;
}

int write_prepared_grid_file(GridFileWork& work, std::FILE* stream, const SamplingGrid& grid, AngleTable& table) {
  attach_stream(work.writer, stream);
  write_integer_line(work.writer, 1);
  write_integer_line(work.writer, grid.N);
  write_point_lines(work.writer, grid, work.points, table);
  write_angle_lines(work.writer, grid);
  return flush_grid_file_writer(work.writer);
}

void release_grid_file_work(GridFileWork* work) {
  release_point_section(&work->points);
  release_grid_file_writer(&work->writer);
}

}  // namespace detail

int write_grid_file(std::FILE* stream, const SamplingGrid& grid, AngleTable& table) {
  detail::GridFileWork work;
  if (!detail::prepare_grid_file_work(grid, &work)) return ENOMEM;
  const int error = detail::write_prepared_grid_file(work, stream, grid, table);
  detail::release_grid_file_work(&work);
  return error;
}

}  // namespace sphgrid
