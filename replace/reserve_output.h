// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// What the output seam does for a file sized ahead at its commit. Internal
// to replace.
#pragma once

#include "output_state.h"

namespace sphgrid::detail {

// Just before a replacement is renamed over an existing file, starts the
// writeback of all its pages without waiting for it, as ext4 does itself at
// such a rename for blocks it has not yet allocated (auto_da_alloc). Blocks
// allocated ahead are not delayed, so ext4 would otherwise leave them in the
// page cache until its periodic writeback, and a crash after the rename
// could leave the name holding a file of the right length that reads as
// zeros. Does nothing for a new name, for other outputs, or where the
// system cannot.
void start_writeback_before_replacing(const OutputState& state);

}  // namespace sphgrid::detail
