// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The hidden names a replacement lives under before its rename,
// ".NAME.sphgrid-XXXXXXXX" beside the target (for a NAME over 200 bytes,
// or too long for the folder's file system to take with the 18 bytes
// added, its first bytes up to a whole UTF-8 character and a hash of the
// whole name before the suffix, so that the hidden name still tells which
// target it belongs to), and the
// removal of those that a dead run left behind. A live run holds an
// exclusive flock on its new file, so a name whose file can be locked
// belongs to no live run, as seen through the same mount. Seen through
// another (a FUSE view of the same folder), the lock does not show: a file
// that still carries the mark of one being written (its sticky bit) is
// therefore left until it has been untouched for kLiveFileAge.
// Internal to replace.
#pragma once

#include <cstddef>
#include <string>
#include <sys/stat.h>

namespace sphgrid::detail {

// The longest name the file system of the folder dir_fd takes, as
// fpathconf says (NAME_MAX where it cannot say, never more).
std::size_t longest_name_in(int dir_fd) noexcept;

// A fresh hidden name for target_name, within name_max bytes.
std::string hidden_name_for(const std::string& target_name, std::size_t name_max);

// True for a name that hidden_name_for(target_name, name_max) could have made.
bool is_hidden_name_of(const std::string& name, const std::string& target_name, std::size_t name_max);

// The mode bit that marks a named replacement still being written.
constexpr mode_t kBeingWrittenMark = S_ISVTX;
constexpr long kLiveFileAgeSeconds = 600;

// Removes, from the directory dir_fd, the hidden files of target_name that
// no live run holds. Files this process cannot open are left alone, and
// all are where memory runs out.
void remove_abandoned_hidden_files(int dir_fd, const std::string& target_name, std::size_t name_max) noexcept;

}  // namespace sphgrid::detail
