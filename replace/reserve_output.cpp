// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Sizing the output before it is written: the file (a replacement, a new
// file, or the target written in place) gets its blocks for the whole length
// up front, so that a full disk fails before the first byte and the writes
// find their blocks already there. FALLOC_FL_KEEP_SIZE leaves the size to
// grow as the file is written, so that what a crash can leave has the shape
// it had without this: a file cut where its written blocks end, never one
// of full length padded with zeros. Devices, pipes and inherited descriptors
// are left as they are.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <limits>

#include "grid/errno_code.h"
#include "reserve_output.h"
#include "sphgrid/grid/error.h"

namespace sphgrid {
namespace {

// The disk or the limits cannot hold the file: the writes would fail too.
bool is_shortage(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

bool is_sized_ahead(OutputMethod method) { return method == OutputMethod::replace || method == OutputMethod::in_place; }

// The writeback of a replacement is started in steps of this many bytes.
constexpr std::uint64_t kWritebackStep = std::uint64_t{16} << 20;

// Only a rename over an existing file could lose the old content.
bool replaces_existing_file(const detail::OutputState& state) {
  if (state.method != OutputMethod::replace || state.keep_fd < 0 || state.dir_fd < 0) return false;
  struct stat old_file {};
  return fstatat(state.dir_fd, state.name.c_str(), &old_file, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

std::error_code reserve_output_size(OutputFile& output, std::uint64_t bytes) noexcept {
  if (!output.state || output.state->method == OutputMethod::none) return make_error_code(errc::not_started);
  if (bytes == 0 || !is_sized_ahead(output.state->method)) return {};
  if (bytes > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return detail::errno_code(EFBIG);
  // The stream's file, also when the caller closed the stream.
  const int fd = output.state->keep_fd;
  int result;
  do {
    result = fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes));
  } while (result != 0 && errno == EINTR);
  // Anything but a shortage (no support, a file system that refuses the
  // mode) leaves the file to be written as it would have been without.
  if (result == 0) {
    output.state->writeback_as_written = replaces_existing_file(*output.state);
    return {};
  }
  if (!is_shortage(errno)) return {};
  return detail::last_errno_code();
}

void note_output_written(OutputFile& output, std::uint64_t written) noexcept {
  if (!output.state || !output.state->writeback_as_written) return;
  detail::OutputState& state = *output.state;
  if (written < state.writeback_started + kWritebackStep) return;
  // Never past what the file holds: a count ahead of the writes starts no
  // more than is there.
  struct stat file {};
  if (fstat(state.keep_fd, &file) != 0 || file.st_size < 0) return;
  written = std::min(written, static_cast<std::uint64_t>(file.st_size));
  if (written <= state.writeback_started) return;
  (void)sync_file_range(state.keep_fd, static_cast<off_t>(state.writeback_started),
                        static_cast<off_t>(written - state.writeback_started), SYNC_FILE_RANGE_WRITE);
  state.writeback_started = written;
}

}  // namespace sphgrid

namespace sphgrid::detail {

void start_writeback_before_replacing(const OutputState& state) {
  if (!replaces_existing_file(state)) return;
  // The whole file, whatever the notes said: pages already clean or under
  // writeback cost nothing to pass over.
  (void)sync_file_range(state.keep_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

}  // namespace sphgrid::detail
