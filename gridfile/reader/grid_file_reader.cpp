// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The grid file reader, a step at a time into the caller's arrays: a strict
// parser of the format fed in blocks of kReadBlock bytes, by its caller or
// by read(2) of a path, so that its memory stays at one block beside the
// arrays. The header's N is never trusted: the input's size (a regular
// file's backed by its blocks) must be able to hold it before arrays for
// all of it are asked for, and otherwise the arrays grow only as lines
// arrive.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "reader_input.h"
#include "reader_lines.h"
#include "reader_state.h"

namespace sphgrid {

namespace detail {

void ReaderStateDeleter::operator()(ReaderState* state) const noexcept {
  if (state->descriptor >= 0) close(state->descriptor);
  delete state;
}

}  // namespace detail

namespace {

using detail::ReaderState;

// The first arrays of an input that cannot be trusted to hold its N.
constexpr std::size_t kFirstCapacity = std::size_t{1} << 16;

// What a step that found no room for the next line reports.
ReadResult no_room(std::size_t held, std::size_t needed, const char* what) noexcept {
  char text[96];
  std::snprintf(text, sizeof text, "the arrays hold %zu of the %zu %s", held, needed, what);
  try {
    return ReadResult{make_error_code(errc::arrays_too_small), 0, text, {}};
  } catch (const std::bad_alloc&) {
    return sphgrid_failure(errc::arrays_too_small);
  }
}

// Parses from the block, and reads the file into it when the reader has
// one, until about a block is parsed, the arrays have no room for the next
// line, the input is wanted from the caller, or the read fails or ends.
ReadResult parse_block(ReaderState& state, double* points, std::size_t point_count, double* angles,
                       std::size_t angle_count) noexcept {
  const std::uint64_t start = state.consumed;
  while (!state.finished && state.consumed - start < kReadBlock) {
    if (state.wants_input) {
      if (state.descriptor < 0) return {};
      if (ReadResult result = read_input(state); result.error) return result;
      continue;
    }
    const std::size_t cells = cell_count(state);
    ReadResult result;
    if (!state.header_read) {
      result = read_header(state);
    } else if (state.points_read < cells) {
      const std::size_t room = std::min(cells, point_count / 3);
      if (state.points_read >= room) return {};
      result = read_point_lines(state, points, room);
    } else if (state.angles_read < cells) {
      const std::size_t room = std::min(cells, angle_count);
      if (state.angles_read >= room) return {};
      result = read_angle_lines(state, angles, room);
    } else {
      result = check_end_of_file(state);
    }
    if (result.error) return result;
  }
  return {};
}

// Opens path as a shell's `< PATH` does, except that a write lease another
// process holds on a regular file (which makes the open wait up to the
// lease-break time, 45 s) fails at once with errc::file_locked, as a save
// does. Other files open as they did: a FIFO's open waits for its writer.
ReadResult open_for_reading(const char* path, int* descriptor) noexcept {
  struct stat status {};
  const bool regular = stat(path, &status) == 0 && S_ISREG(status.st_mode);
  *descriptor = open(path, O_RDONLY | O_CLOEXEC | (regular ? O_NONBLOCK : 0));
  if (*descriptor < 0) return regular && errno == EWOULDBLOCK ? sphgrid_failure(errc::file_locked) : system_failure(errno);
  // Reads wait as they would have.
  const int flags = fcntl(*descriptor, F_GETFL);
  if (regular && flags >= 0) fcntl(*descriptor, F_SETFL, flags & ~O_NONBLOCK);
  return {};
}

}  // namespace

ReadResult begin_grid_file_reader(GridFileReader& reader, const char* path) noexcept {
  reader.state.reset();
  if (path == nullptr) return sphgrid_failure(errc::null_argument);
  int descriptor = -1;
  if (ReadResult opened = open_for_reading(path, &descriptor); opened.error) return opened;
  struct stat status {};
  const bool regular = fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
  if (ReadResult made = make_reader_state(reader, regular ? static_cast<std::uint64_t>(status.st_size) : 0);
      made.error) {
    close(descriptor);
    return made;
  }
  ReaderState& state = *reader.state;
  state.descriptor = descriptor;
  // A size not backed by the blocks it occupies (a sparse file claiming
  // what it lacks) never decides the arrays.
  const auto stored = static_cast<std::uint64_t>(status.st_blocks) * 512;
  state.size_backed = regular && state.size != 0 && 2 * stored >= state.size;
  while (!state.header_read) {
    ReadResult result = state.wants_input ? read_input(state) : read_header(state);
    if (result.error) {
      reader.state.reset();
      return result;
    }
  }
  return {};
}

std::int32_t grid_file_side(const GridFileReader& reader) noexcept { return reader.state ? reader.state->N : 0; }

bool grid_file_reader_done(const GridFileReader& reader) noexcept { return reader.state && reader.state->finished; }

bool file_can_hold_side(const GridFileReader& reader) noexcept { return reader.state && reader.state->holds_side; }

std::size_t next_read_capacity(const GridFileReader& reader, std::size_t current_points) noexcept {
  if (!reader.state || !reader.state->header_read) return current_points;
  const ReaderState& state = *reader.state;
  const std::size_t cells = cell_count(state);
  if (current_points >= cells) return current_points;
  if (state.holds_side) return cells;
  // Only points can outgrow the arrays: once they are all read, the arrays
  // hold N*N and so have room for every angle.
  if (state.points_read < current_points) return current_points;
  return std::min(cells, std::max(kFirstCapacity, 2 * current_points));
}

ReadResult grid_file_reader_step(GridFileReader& reader, double* points, std::size_t point_count, double* angles,
                               std::size_t angle_count, ReadProgress& progress) noexcept {
  // A step after the end could make no progress: the reading has ended.
  if (!reader.state || reader.state->finished) return sphgrid_failure(errc::not_started);
  if ((points == nullptr && point_count != 0) || (angles == nullptr && angle_count != 0)) {
    return sphgrid_failure(errc::null_argument);
  }
  if (grid_file_wants_input(reader)) return sphgrid_failure(errc::input_expected);
  ReaderState& state = *reader.state;
  const std::uint64_t start = state.consumed;
  const ReadResult result = parse_block(state, points, point_count, angles, angle_count);
  progress = ReadProgress{state.consumed, state.size};
  if (result.error || state.finished || state.consumed != start || grid_file_wants_input(reader)) return result;
  // Nothing was parsed: the next line has no room, and never will have.
  const std::size_t cells = cell_count(state);
  if (state.points_read < cells) return no_room(std::min(cells, point_count / 3), cells, "points");
  return no_room(std::min(cells, angle_count), cells, "angles");
}

ReadResult read_grid_file_body(GridFileReader& reader, double* points, std::size_t point_count, double* angles,
                               std::size_t angle_count) noexcept {
  if (!reader.state || reader.state->finished) return sphgrid_failure(errc::not_started);
  const std::size_t cells = cell_count(*reader.state);
  if (point_count / 3 < cells) return no_room(point_count / 3, cells, "points");
  if (angle_count < cells) return no_room(angle_count, cells, "angles");
  ReadProgress progress;
  while (!grid_file_reader_done(reader)) {
    if (ReadResult result = grid_file_reader_step(reader, points, point_count, angles, angle_count, progress);
        result.error) {
      return result;
    }
  }
  return {};
}

}  // namespace sphgrid
