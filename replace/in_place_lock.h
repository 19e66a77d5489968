// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The lock a file written in place is written under, taken without ever
// blocking in the kernel: a lock held by anyone but another run of this
// library fails at once with errc::file_locked. Runs of this library on
// the same file take turns.
//
// A run holds an open-file-description write lock on the bytes [0, G) and
// on the turn byte G + 1, never on the gap byte G, and an exclusive flock
// on the file. A second run that finds the turn byte taken polls for it,
// every few milliseconds, for as long as the holder looks like a run of
// this library (a write lock on exactly the turn byte, the gap free, and
// nothing on [0, G) but a write lock on exactly that range); any other
// lock, found in any round, fails the run at once. A read lock, which is
// all a user who may only read the file can take, never passes for a run.
// A flock held by others through a few polls (20 ms) fails the run too.
// A wait of a second writes wait_notice (when not null) to standard error,
// once; a turn that another save of this same process holds fails at once
// with resource_deadlock_would_occur.
// Internal to replace.
#pragma once

#include <system_error>

namespace sphgrid::detail {

[[nodiscard]] std::error_code lock_in_place(int fd, const char* wait_notice) noexcept;

}  // namespace sphgrid::detail
