// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
#include "gridfile/grid_file_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace sphgrid::detail {
namespace {

// Once an error is recorded nothing more is written, so the first one is kept.
void send(GridFileWriter& writer, std::size_t bytes) {
  if (writer.error != 0 || bytes == 0) return;
  // Cleared so that a short write that sets no errno is reported as EIO, not as a stale value.
  errno = 0;
  if (std::fwrite(writer.data, 1, bytes, writer.stream) != bytes) writer.error = errno != 0 ? errno : EIO;
}

}  // namespace

bool allocate_grid_file_writer(GridFileWriter* writer) {
  *writer = GridFileWriter{nullptr, static_cast<char*>(std::malloc(kBlockCapacity)), 0, 0};
  return writer->data != nullptr;
}

void attach_stream(GridFileWriter& writer, std::FILE* stream) {
  writer.stream = stream;
  writer.used = 0;
  writer.error = 0;
}

// Needs at least kBlockSize bytes staged, since that many are sent whatever used says. The rest
// moves to the front: with kBlockSize + 40 staged, 40 remain. The piece leaves the block even when
// its write failed.
void send_full_piece(GridFileWriter& writer) {
  send(writer, kBlockSize);
  const std::size_t rest = writer.used > kBlockSize ? writer.used - kBlockSize : 0;
  std::memmove(writer.data, writer.data + kBlockSize, rest);
  writer.used = rest;
}

int flush_grid_file_writer(GridFileWriter& writer) {
  if (writer.used >= kBlockSize) send_full_piece(writer);
  send(writer, writer.used);
  writer.used = 0;
  return writer.error;
}

void release_grid_file_writer(GridFileWriter* writer) {
  std::free(writer->data);
  *writer = GridFileWriter{nullptr, nullptr, 0, 0};
}

// length must not be zero, as it divides the room left.
void write_repeated(GridFileWriter& writer, const char* text, std::size_t length, std::size_t count) {
  while (count > 0 && writer.error == 0) {
    char* start = reserve(writer, length);
    const std::size_t copies = std::min(count, room(writer) / length);
    // One copy, then the staged copies doubled until there are enough.
    std::memcpy(start, text, length);
    // For five copies done runs 1, 2, 4, 5. Since more is at most done, source and destination
    // never overlap and memcpy is allowed.
    for (std::size_t done = 1; done < copies;) {
      const std::size_t more = std::min(done, copies - done);
      std::memcpy(start + done * length, start, more * length);
      done += more;
    }
    commit(writer, start + copies * length);
    count -= copies;
  }
}

}  // namespace sphgrid::detail
