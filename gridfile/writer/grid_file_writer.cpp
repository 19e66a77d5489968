// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The GridFileWriter: the header, the point section row by row, then the
// angle section, whose lines repeat each row's polar angle N times. A step
// writes rows until about one block has gone out, so a caller can stop or
// look at the progress between steps; the step checks how much has gone out
// once per row, never per line.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <new>
#include <utility>

#include "fixed6_inline.h"
#include "grid/errno_code.h"
#include "writer_scratch.h"
#include "sphgrid/gridfile/gridfile.h"

namespace sphgrid::detail {
namespace {

// "%d\n" of a 32-bit integer: at most 11 characters and the line feed.
constexpr std::size_t kIntegerLineRoom = 13;
static_assert(kIntegerLineRoom <= kMaxReservation);
// After the point pass, table entry k of row i holds exactly polar_angle(i),
// so each row's N angle lines are one text, printed once and copied; the
// table need not be read back.
static_assert(sizeof(NumberLine::text) <= kMaxReservation, "an angle line is one reservation");

// A point line is 26 characters, a line feed and one more per minus sign;
// an angle line 8 characters and a line feed (0 < theta < pi).
constexpr std::uint64_t kUnsignedPointLine = 27;
constexpr std::uint64_t kAngleLine = 9;

enum class Section { points, angles, done };

void write_integer_line(BlockWriter& writer, std::int32_t value) noexcept {
  char* out = reserve(writer, kIntegerLineRoom);
  const int length = std::snprintf(out, kIntegerLineRoom, "%d\n", value);
  mark_staged(writer, out + length);
}

std::uint64_t integer_line_length(std::int32_t value) noexcept {
  char text[kIntegerLineRoom];
  return static_cast<std::uint64_t>(std::snprintf(text, sizeof text, "%d\n", value));
}

}  // namespace

struct WriterState {
  WriterScratch scratch;
  SamplingGrid grid{};
  AngleTable table;          // owned while the writer runs, filled row by row
  bool fills_table = false;  // false for a writer begun without a table
  Section section = Section::points;
  std::int32_t row = 0;
  std::uint64_t total = 0;
};

void WriterStateDeleter::operator()(WriterState* state) const noexcept { delete state; }

bool prepare_writer_scratch(const SamplingGrid& grid, WriterScratch& scratch) noexcept {
  scratch = WriterScratch{};
  if (allocate_block(scratch.block, grid_file_size(grid)) && prepare_point_scratch(grid, scratch.points)) {
    return true;
  }
  scratch = WriterScratch{};
  return false;
}

namespace {

void write_angle_row(BlockWriter& writer, const SamplingGrid& grid, std::int32_t i) noexcept {
  const NumberLine line = number_line(polar_angle(grid, i));
  write_repeated(writer, line.text, line.length, static_cast<std::size_t>(grid.N));
}

// The next row of the current section, then on to the next section.
void write_next_row(WriterState& state) noexcept {
  if (state.section == Section::points) {
    write_point_row(state.scratch.block, state.grid, state.scratch.points,
                    state.fills_table ? &state.table : nullptr, state.row);
  } else {
    write_angle_row(state.scratch.block, state.grid, state.row);
  }
  if (++state.row < state.grid.N) return;
  state.row = 0;
  state.section = state.section == Section::points ? Section::angles : Section::done;
}

}  // namespace

std::error_code prepare_grid_file_writer(GridFileWriter& writer, const SamplingGrid& grid,
                                         AngleTable* table) noexcept {
  writer.state.reset();
  if (const std::error_code error = check_sampling_grid(grid)) return error;
  if (table != nullptr && !table_fits_grid(*table, grid)) return errc::table_for_another_grid;
  std::unique_ptr<WriterState, WriterStateDeleter> state(new (std::nothrow) WriterState);
  if (!state || !prepare_writer_scratch(grid, state->scratch)) {
    return std::make_error_code(std::errc::not_enough_memory);
  }
  state->grid = grid;
  if (table != nullptr) state->table = std::move(*table);
  state->fills_table = table != nullptr;
  state->section = grid.N > 0 ? Section::points : Section::done;
  state->total = grid_file_size(grid);
  writer.state = std::move(state);
  return {};
}

void start_grid_file(GridFileWriter& writer, std::FILE* stream, WriteProgress& progress) noexcept {
  BlockWriter& block = writer.state->scratch.block;
  attach_block_stream(block, stream);
  write_integer_line(block, 1);
  write_integer_line(block, writer.state->grid.N);
  progress = WriteProgress{0, writer.state->total};
}

void start_grid_file_in_memory(GridFileWriter& writer, HeldPieces& held, WriteProgress& progress) noexcept {
  start_grid_file(writer, nullptr, progress);
  // The header is only staged so far: nothing has gone out.
  writer.state->scratch.block.held = &held;
}

std::error_code write_remaining_steps(GridFileWriter& writer) noexcept {
  WriteProgress progress;
  while (!grid_file_writer_done(writer)) {
    if (const std::error_code error = grid_file_writer_step(writer, progress)) return error;
  }
  return {};
}

AngleTable take_angle_table(GridFileWriter& writer) noexcept {
  if (!writer.state) return {};
  return std::move(writer.state->table);
}

}  // namespace sphgrid::detail

namespace sphgrid {
namespace {

std::error_code begin_with(GridFileWriter& writer, std::FILE* stream, const SamplingGrid& grid, AngleTable* table,
                           WriteProgress& progress) noexcept {
  if (writer.state) return errc::already_begun;
  if (stream == nullptr) return errc::null_argument;
  if (const std::error_code error = detail::prepare_grid_file_writer(writer, grid, table)) {
    return error;
  }
  detail::start_grid_file(writer, stream, progress);
  return {};
}

std::error_code write_error(int error) noexcept {
  return error == 0 ? std::error_code{} : detail::errno_code(error);
}

// Flushes the stream as well as the block: bytes still in stdio's buffer
// are not written yet.
int flush_all(detail::BlockWriter& block) noexcept {
  if (const int error = detail::flush_block(block)) return error;
  errno = 0;
  if (std::fflush(block.stream) != 0) return errno != 0 ? errno : EIO;
  return 0;
}

}  // namespace

// The file's exact size, from N and the signs of the printed values: x and
// y take their column's signs (sin theta > 0), z its row's.
std::uint64_t grid_file_size(const SamplingGrid& grid) noexcept {
  if (check_sampling_grid(grid)) return 0;
  const auto N = static_cast<std::uint64_t>(grid.N);
  std::uint64_t column_signs = 0;
  std::uint64_t row_signs = 0;
  for (std::int32_t j = 0; j < grid.N; ++j) {
    const ColumnFactors column = column_factors(grid, j);
    column_signs += (std::signbit(column.cos_phi) ? 1u : 0u) + (std::signbit(column.sin_phi) ? 1u : 0u);
  }
  for (std::int32_t i = 0; i < grid.N; ++i) row_signs += std::signbit(row_factors(grid, i).cos_theta) ? 1u : 0u;
  return detail::integer_line_length(1) + detail::integer_line_length(grid.N) +
         N * N * (detail::kUnsignedPointLine + detail::kAngleLine) + N * column_signs + N * row_signs;
}

std::error_code begin_grid_file_writer(GridFileWriter& writer, std::FILE* stream, const SamplingGrid& grid,
                                WriteProgress& progress) noexcept {
  return begin_with(writer, stream, grid, nullptr, progress);
}

std::error_code begin_grid_file_writer(GridFileWriter& writer, std::FILE* stream, const SamplingGrid& grid,
                                AngleTable&& table, WriteProgress& progress) noexcept {
  return begin_with(writer, stream, grid, &table, progress);
}

bool grid_file_writer_done(const GridFileWriter& writer) noexcept {
  if (!writer.state) return false;
  const detail::BlockWriter& block = writer.state->scratch.block;
  return writer.state->section == detail::Section::done && block.used == 0 && block.error == 0;
}

std::error_code grid_file_writer_step(GridFileWriter& writer, WriteProgress& progress) noexcept {
  if (!writer.state) return errc::not_started;
  detail::WriterState& state = *writer.state;
  detail::BlockWriter& block = state.scratch.block;
  progress.total = state.total;
  if (grid_file_writer_done(writer)) {
    progress.done = block.sent;
    return errc::already_written;
  }
  const std::uint64_t start = block.sent;
  while (state.section != detail::Section::done && block.error == 0 && block.sent - start < detail::kBlockSize) {
    detail::write_next_row(state);
  }
  if (state.section == detail::Section::done && block.error == 0) detail::flush_block(block);
  progress.done = block.error == 0 ? block.sent : start;
  return write_error(block.error);
}

std::error_code finish_grid_file_writer(GridFileWriter& writer, AngleTable& table) noexcept {
  if (!writer.state) return errc::not_started;
  detail::BlockWriter& block = writer.state->scratch.block;
  // After a failed write nothing more can go out: the writer ends with it.
  if (block.error == 0 && writer.state->section != detail::Section::done) return errc::not_finished;
  const int error = flush_all(block);
  table = detail::take_angle_table(writer);
  writer.state.reset();
  return write_error(error);
}

std::error_code finish_grid_file_writer(GridFileWriter& writer) noexcept {
  AngleTable unused;
  return finish_grid_file_writer(writer, unused);
}

std::error_code write_grid_file(std::FILE* stream, const SamplingGrid& grid) noexcept {
  GridFileWriter writer;
  WriteProgress progress;
  if (const std::error_code error = begin_grid_file_writer(writer, stream, grid, progress)) return error;
  if (const std::error_code error = detail::write_remaining_steps(writer)) return error;
  return finish_grid_file_writer(writer);
}

std::error_code write_grid_file(std::FILE* stream, const SamplingGrid& grid, AngleTable& table) noexcept {
  GridFileWriter writer;
  WriteProgress progress;
  if (const std::error_code error = begin_grid_file_writer(writer, stream, grid, std::move(table), progress)) return error;
  if (const std::error_code error = detail::write_remaining_steps(writer)) {
    table = detail::take_angle_table(writer);
    return error;
  }
  return finish_grid_file_writer(writer, table);
}

}  // namespace sphgrid
