// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The grid file: its number format, the writer that produces it and the
// reader that checks it.
//
// File layout for a grid of side N:
//   1
//   N
//   N*N point lines "x y z", rows outer, columns inner
//   N*N angle lines "theta", one per angle table entry
// Every number is printed as "%f" prints it in the C locale; lines end in "\n".
//
// Every call that can fail returns a std::error_code, or a small result
// holding one: the system's errno, or std::errc::invalid_argument for a
// buffer or table that does not fit the grid, not_enough_memory, and
// bad_message for a malformed file. Handles own what they hold and free it
// when they go; nothing is released by hand.
#pragma once

#include "sphgrid/gridfile/format.h"
#include "sphgrid/gridfile/progress.h"
#include "sphgrid/gridfile/reader.h"
#include "sphgrid/gridfile/save.h"
#include "sphgrid/gridfile/writer.h"
