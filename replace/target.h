// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Finding what the output path names without opening it for writing. The
// kernel resolves the path (its permission checks with the effective user,
// its link protections) in an O_PATH open; the directory and name of the
// file are then found by following the last component's links relative to
// directory descriptors, where the kernel's link protection would follow
// them, and checked against the file itself. Nothing is read from /proc
// but that protection's setting. Internal to replace.
#pragma once

#include <string>
#include <sys/stat.h>
#include <system_error>

namespace sphgrid::detail {

enum class TargetKind {
  inherited,  // a descriptor this process has (fd 1, /dev/fd/N, ...): written through it
  other,      // a device, pipe, FIFO or socket: open for writing, written directly
  regular,    // an existing regular file: fd is an O_PATH descriptor of it
  missing,    // nothing there yet: a new file is made as name in dir_fd
};

struct Target {
  TargetKind kind = TargetKind::missing;
  int fd = -1;              // inherited, other: open for writing; regular: O_PATH
  struct stat status {};    // of fd
  int dir_fd = -1;          // regular, missing: the file's directory; -1 if unknown
  std::string name;         // its name there, the links followed
};

// Resolves path. On failure every descriptor is closed and the error is the
// one the kernel gave.
[[nodiscard]] std::error_code open_target(const char* path, Target& target);

// Opens path for writing as `>> PATH` does (the kernel's checks,
// protected_regular included), without truncating it.
[[nodiscard]] std::error_code open_for_writing(const char* path, int* fd);

// Opens the regular file at path (or as name in dir_fd, when dir_fd is not
// -1) for writing in place, without waiting: a lease another process holds
// on it (which would stall the open for the lease-break time) fails at once
// with errc::file_locked. flags are added to O_WRONLY.
[[nodiscard]] std::error_code open_in_place_for_writing(int dir_fd, const char* path, int flags, int* fd);

void close_target(Target& target);

}  // namespace sphgrid::detail
