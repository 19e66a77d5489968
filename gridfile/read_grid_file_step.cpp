// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The grid file reader, a step at a time into the caller's arrays: a strict
// parser of the format fed in blocks of kReadBlock bytes, so that its memory
// stays at one block beside the arrays. The header's N is never trusted: a
// regular file's size, backed by its blocks, must be able to hold it before
// arrays for all of it are asked for, and otherwise the arrays grow only as
// lines arrive.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <sys/stat.h>

#include "reader_lines.h"
#include "reader_state.h"

namespace sphgrid {

namespace detail {

void ReaderStateDeleter::operator()(ReaderState* state) const noexcept {
  if (state->stream != nullptr) std::fclose(state->stream);
  delete state;
}

}  // namespace detail

namespace {

using detail::ReaderState;

// The first arrays of a file that cannot be trusted to hold its N.
constexpr std::size_t kFirstCapacity = std::size_t{1} << 16;

// Whether the rest of the file can hold the header's N, every point line
// having at least 27 bytes and every angle line 9, with its size backed by
// the blocks it occupies (not a sparse file that claims what it lacks).
bool holds_side(const ReaderState& reader, const struct stat& status) noexcept {
  const std::uint64_t cells = cell_count(reader);
  const auto size = static_cast<std::uint64_t>(status.st_size);
  const auto stored = static_cast<std::uint64_t>(status.st_blocks) * 512;
  return size != 0 && size >= reader.consumed + cells * (27 + 9) && 2 * stored >= size;
}

// What a step that found no room for the next line reports.
ReadResult no_room(std::size_t held, std::size_t needed, const char* what) noexcept {
  char text[96];
  std::snprintf(text, sizeof text, "the arrays hold %zu of the %zu %s", held, needed, what);
  try {
    return ReadResult{make_error_code(errc::arrays_too_small), 0, text};
  } catch (const std::bad_alloc&) {
    return sphgrid_failure(errc::arrays_too_small);
  }
}

}  // namespace

ReadResult open_grid_file_reader(const char* path, GridFileReader& reader) noexcept {
  reader.state.reset();
  if (path == nullptr) return sphgrid_failure(errc::null_argument);
  std::unique_ptr<ReaderState, detail::ReaderStateDeleter> state(new (std::nothrow) ReaderState);
  if (state == nullptr) return system_failure(ENOMEM);
  state->stream = std::fopen(path, "rb");
  if (state->stream == nullptr) return system_failure(errno);
  // The reader has its own block; the stream's buffer would be a second copy.
  std::setvbuf(state->stream, nullptr, _IONBF, 0);
  struct stat status {};
  const bool regular = fstat(fileno(state->stream), &status) == 0 && S_ISREG(status.st_mode);
  if (regular) state->size = static_cast<std::uint64_t>(status.st_size);
  state->buffer.reset(static_cast<char*>(std::malloc(kReadBlock)));
  if (state->buffer == nullptr) return system_failure(ENOMEM);
  if (ReadResult result = read_header(*state); result.error) return result;
  state->holds_side = regular && holds_side(*state, status);
  reader.state = std::move(state);
  return {};
}

std::int32_t grid_file_side(const GridFileReader& reader) noexcept { return reader.state ? reader.state->N : 0; }

bool grid_file_done(const GridFileReader& reader) noexcept { return reader.state && reader.state->finished; }

bool file_can_hold_side(const GridFileReader& reader) noexcept { return reader.state && reader.state->holds_side; }

std::size_t next_read_capacity(const GridFileReader& reader, std::size_t current_points) noexcept {
  if (!reader.state) return current_points;
  const ReaderState& state = *reader.state;
  const std::size_t cells = cell_count(state);
  if (current_points >= cells) return current_points;
  if (state.holds_side) return cells;
  // Only points can outgrow the arrays: once they are all read, the arrays
  // hold N*N and so have room for every angle.
  if (state.points_read < current_points) return current_points;
  return std::min(cells, std::max(kFirstCapacity, 2 * current_points));
}

ReadResult read_grid_file_step(GridFileReader& reader, double* points, std::size_t point_count, double* angles,
                               std::size_t angle_count, ReadProgress& progress) noexcept {
  if (!reader.state) return sphgrid_failure(errc::not_started);
  if ((points == nullptr && point_count != 0) || (angles == nullptr && angle_count != 0)) {
    return sphgrid_failure(errc::null_argument);
  }
  ReaderState& state = *reader.state;
  const std::size_t cells = cell_count(state);
  const std::size_t point_room = std::min(cells, point_count / 3);
  const std::size_t angle_room = std::min(cells, angle_count);
  const std::uint64_t start = state.consumed;
  ReadResult result;
  while (!state.finished && !result.error && state.consumed - start < kReadBlock) {
    if (state.points_read < cells) {
      if (state.points_read >= point_room) break;
      result = read_point_lines(state, points, point_room);
    } else if (state.angles_read < cells) {
      if (state.angles_read >= angle_room) break;
      result = read_angle_lines(state, angles, angle_room);
    } else {
      result = check_end_of_file(state);
    }
  }
  progress = ReadProgress{state.consumed, state.size};
  if (result.error || state.finished || state.consumed != start) return result;
  // Nothing was parsed: the next line has no room, and never will have.
  if (state.points_read < cells) return no_room(point_room, cells, "points");
  return no_room(angle_room, cells, "angles");
}

ReadResult read_grid_file_body(GridFileReader& reader, double* points, std::size_t point_count, double* angles,
                               std::size_t angle_count) noexcept {
  if (!reader.state) return sphgrid_failure(errc::not_started);
  const std::size_t cells = cell_count(*reader.state);
  if (point_count / 3 < cells) return no_room(point_count / 3, cells, "points");
  if (angle_count < cells) return no_room(angle_count, cells, "angles");
  ReadProgress progress;
  while (!grid_file_done(reader)) {
    if (ReadResult result = read_grid_file_step(reader, points, point_count, angles, angle_count, progress);
        result.error) {
      return result;
    }
  }
  return {};
}

}  // namespace sphgrid
