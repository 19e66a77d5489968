// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// What a replacement keeps of the file it replaces, as
// `cp --preserve=mode,ownership,xattr` keeps it: permission bits, owner and
// group where this process may set them, the ACL and the other extended
// attributes. An attribute that cannot be read is skipped, not copied
// empty; an ACL the new file inherited from its directory's default ACL is
// removed when the old file had none. What cannot be copied is dropped
// only where that leaves the new file no more open than the old. The file
// flags of chattr(1) are not copied. Internal to replace.
#pragma once

#include <sys/stat.h>
#include <system_error>

namespace sphgrid::detail {

// Where the old file's extended attributes are read: a descriptor open for
// reading, else a path that reaches it (a /proc/self/fd link), else none.
struct AttributeSource {
  int fd = -1;
  const char* path = nullptr;
};

// Gives the new file `to` what the old file (with status `old`) had.
// Fails only when the new file cannot be made at most as open as the old.
// An allocation that fails is not_enough_memory.
[[nodiscard]] std::error_code copy_file_attributes(const AttributeSource& from, const struct stat& old, int to) noexcept;

}  // namespace sphgrid::detail
