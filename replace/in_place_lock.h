// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The lock a file written in place is written under, taken without ever
// waiting on another program: a lock held by anyone but another run of
// this library fails at once with errc::file_locked. Runs of this library
// on the same file take turns.
//
// A run holds an open-file-description write lock on the bytes [0, G) and
// on the turn byte G + 1, and never on the gap byte G. A second run that
// finds the turn byte taken waits for it only if the gap is free, that is,
// when the holder is a run of this library; every other lock covering the
// file (a whole-file read or write lock) covers the gap too.
// Internal to replace.
#pragma once

#include <system_error>

namespace sphgrid::detail {

[[nodiscard]] std::error_code lock_in_place(int fd);

}  // namespace sphgrid::detail
