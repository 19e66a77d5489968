// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// What a replacement keeps of the file it replaces, as
// `cp --preserve=mode,ownership,xattr` keeps it: permission bits, owner and
// group where this process may set them, the ACL and the other extended
// attributes. What cannot be copied is dropped only where that leaves the
// new file no more open than the old. Internal to replace.
#pragma once

#include <sys/stat.h>
#include <system_error>

namespace sphgrid::detail {

// Gives the new file `to` what the old file `from` (with status `old`) had.
// Fails only when the new file cannot be made at most as open as the old.
std::error_code copy_file_attributes(int from, const struct stat& old, int to);

}  // namespace sphgrid::detail
