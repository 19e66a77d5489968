// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The POSIX helpers the output seam's files share: errno values as
// std::error_code (the project's one helper), and whether two stats name
// the same file. Internal to replace.
#pragma once

#include <sys/stat.h>

#include "grid/errno_code.h"

namespace sphgrid::detail {

inline bool same_file(const struct stat& a, const struct stat& b) noexcept {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace sphgrid::detail
