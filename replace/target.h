// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Opening the output path as a shell redirection would, and finding where
// the file it names lives. The kernel resolves the path (its permission
// checks with the effective user, its link protections); this code only
// learns the result. Internal to replace.
#pragma once

#include <string>
#include <sys/stat.h>
#include <system_error>

namespace sphgrid::detail {

enum class TargetKind {
  inherited,  // /dev/stdout and the like, naming a descriptor this process has
  other,      // a device, pipe, FIFO or socket: written directly
  regular,    // an existing regular file, or one the open created
  missing,    // nothing there yet: a new file is made in its directory
};

struct Target {
  TargetKind kind = TargetKind::missing;
  int fd = -1;              // open for writing (not for missing)
  struct stat status {};    // of fd
  bool created = false;     // a dangling link's target, created by the open
  int dir_fd = -1;          // the file's directory (regular, missing); -1 if unknown
  std::string name;         // its name there
};

// Opens path. On failure every descriptor is closed and the error is the
// one the kernel gave.
std::error_code open_target(const char* path, Target& target);

void close_target(Target& target);

}  // namespace sphgrid::detail
