// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Sizing the output before it is written. A replacement (or a new file) is
// allocated at its whole size, so that a full disk fails before the first
// byte and the writes find their blocks already there; a file written in
// place gets its blocks past its end (FALLOC_FL_KEEP_SIZE), so that its size
// still grows only as it is written. Devices, pipes and inherited
// descriptors are left as they are.
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <limits>

#include "output_state.h"

namespace sphgrid {
namespace {

// The disk or the limits cannot hold the file: the writes would fail too.
bool is_shortage(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

int allocation_mode(OutputMethod method) {
  if (method == OutputMethod::replace) return 0;
  if (method == OutputMethod::in_place) return FALLOC_FL_KEEP_SIZE;
  return -1;
}

}  // namespace

std::error_code reserve_output_size(OutputFile& output, std::uint64_t bytes) {
  if (!output.state || output.state->stream == nullptr || bytes == 0) return {};
  const int mode = allocation_mode(output.state->method);
  if (mode < 0) return {};
  if (bytes > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return {EFBIG, std::generic_category()};
  const int fd = fileno(output.state->stream);
  int result;
  do {
    result = fallocate(fd, mode, 0, static_cast<off_t>(bytes));
  } while (result != 0 && errno == EINTR);
  // Anything but a shortage (no support, a file system that refuses the
  // mode) leaves the file to be written as it would have been without.
  if (result == 0 || !is_shortage(errno)) return {};
  return {errno, std::generic_category()};
}

}  // namespace sphgrid
