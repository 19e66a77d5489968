// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// What the floor programs (design_floor, write_floor) do to a file as the
// tool does: create it with its room reserved, then write it in 1 MiB calls.
#pragma once

#include <algorithm>
#include <cstddef>
#include <fcntl.h>
#include <unistd.h>

namespace floor_file {

inline constexpr std::size_t kPiece = 1024 * 1024;

// A new (or emptied) file at path, with room for bytes reserved by
// fallocate, its size left 0; -1 when it cannot be opened.
inline int open_sized(const char* path, long long bytes) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd >= 0 && bytes > 0) (void)fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes));
  return fd;
}

// Writes size bytes from data, in write calls of at most kPiece; false on
// the first failed or empty write.
inline bool write_in_pieces(int fd, const char* data, std::size_t size) {
  for (std::size_t offset = 0; offset < size;) {
    const ssize_t written = write(fd, data + offset, std::min(kPiece, size - offset));
    if (written <= 0) return false;
    offset += static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace floor_file
