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
// holding one, and the compiler warns when it is dropped: the system's
// errno, std::errc::not_enough_memory, or a sphgrid::errc value that says
// what is wrong (a grid that cannot exist, a table made for another grid,
// a null path or stream, a call out of order: all equal to
// std::errc::invalid_argument; a malformed file: std::errc::bad_message).
// No call throws. Handles own what they hold, a writer or save its angle
// table too, and free it when they go; nothing is released by hand.
#pragma once

#include "sphgrid/gridfile/format.h"
#include "sphgrid/gridfile/progress.h"
#include "sphgrid/gridfile/reader.h"
#include "sphgrid/gridfile/save.h"
#include "sphgrid/gridfile/verify.h"
#include "sphgrid/gridfile/writer.h"
