// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// What a replacement keeps of the file it replaces, as
// `cp --preserve=mode,ownership,xattr` keeps it: permission bits, owner and
// group where this process may set them, the ACL and the other extended
// attributes. An attribute that cannot be read is skipped, not copied
// empty; an ACL the new file inherited from its directory's default ACL is
// removed when the old file had none. What cannot be copied is dropped
// only where that leaves the new file no more open than the old. The file
// flags of chattr(1) are not copied. File capabilities, which the kernel
// removes on every write, are set after the last one, as are the setuid and
// setgid bits (by the caller, from the mode the new file has once copied).
// Where the file system sets no mode (FAT), a mode it keeps no more open
// than asked passes. Internal to replace.
#pragma once

#include <sys/stat.h>
#include <system_error>
#include <vector>

namespace sphgrid::detail {

// Where the old file's extended attributes are read: a descriptor open for
// reading, else a path that reaches it (a /proc/self/fd link), else none.
struct AttributeSource {
  int fd = -1;
  const char* path = nullptr;
};

// What a write would remove, read from the old file and set after the
// last write.
struct DeferredAttributes {
  std::vector<char> capability;  // security.capability's value
  bool has_capability = false;
};

// Gives the new file `to` what the old file (with status `old`) had, except
// what goes to deferred. Fails only when the new file cannot be made at
// most as open as the old. An allocation that fails is not_enough_memory.
// Each mode set carries mark too (the bit of a file still being written),
// where the file system takes it, so that the file is never seen unmarked
// before its commit.
[[nodiscard]] std::error_code copy_file_attributes(const AttributeSource& from, const struct stat& old, int to,
                                                   mode_t mark, DeferredAttributes& deferred) noexcept;

// Sets what was deferred, once nothing more is written to fd. A capability
// this process may not set is dropped, as it is when copied.
void set_deferred_attributes(const DeferredAttributes& deferred, int fd) noexcept;

// fchmod, or, where the file system refuses or lacks it, a mode that is
// already no more open than mode.
[[nodiscard]] std::error_code set_mode_at_most(int fd, mode_t mode) noexcept;

}  // namespace sphgrid::detail
