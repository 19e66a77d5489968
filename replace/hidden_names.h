// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The hidden names a replacement lives under before its rename,
// ".NAME.sphgrid-XXXXXXXX" beside the target, and the removal of those that
// a dead run left behind. A live run holds an exclusive flock on its new
// file, so a name whose file can be locked belongs to no live run.
// Internal to replace.
#pragma once

#include <string>

namespace sphgrid::detail {

// A fresh hidden name for target_name, within NAME_MAX.
std::string hidden_name_for(const std::string& target_name);

// True for a name that hidden_name_for(target_name) could have made.
bool is_hidden_name_of(const std::string& name, const std::string& target_name);

// Removes, from the directory dir_fd, the hidden files of target_name that
// no live run holds. Files this process cannot open are left alone.
void remove_abandoned_hidden_files(int dir_fd, const std::string& target_name);

}  // namespace sphgrid::detail
