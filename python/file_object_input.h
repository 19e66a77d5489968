// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// A Python binary file object as the input of a fed grid file reader: its
// readinto (or read) puts bytes straight into the reader's block, with the
// GIL held, between the steps that parse them without it.
#pragma once

#include <pybind11/pybind11.h>

#include "sphgrid/gridfile/reader.h"

namespace sphgrid_python {

struct FileObjectInput {
  pybind11::object transfer;  // the bound readinto1, readinto, read1 or read
  const char* method = "read";  // its name, for the messages
  bool has_readinto = false;
  const char* caller = "read_grid_file";  // named in the messages
};

// Registers the buffer exporter through which readinto is given the block.
void define_block_window(pybind11::module_& module);

// The input of file, from its current position, for the function caller
// (named in messages); needs the GIL.
[[nodiscard]] FileObjectInput file_object_input(const pybind11::object& file,
                                                const char* caller = "read_grid_file");

// At most room bytes at into, by readinto in place or read's bytes copied;
// 0 at the end of the file. Needs the GIL. The answers are checked as
// fill_from_file_object says. When readinto keeps a view of into past the
// call, *kept is set before the call raises (BufferError, or the file
// object's own exception): into's memory must then never be freed.
[[nodiscard]] std::size_t read_file_object(FileObjectInput& input, char* into, std::size_t room, bool* kept);

// Fills reader's block from the file object until the block is full, the
// file ends or an answer is short (what a pipe has so far); needs the GIL. The file object's own exceptions come through;
// None from a non-blocking file with nothing ready is BlockingIOError at
// once, a count that is not an integer (or data that is not bytes) a
// TypeError, and a count outside 0..what was asked an OSError, as io's
// readers say. A readinto that keeps a view of its buffer past the call is
// a BufferError, and the reader's block is then never freed (reader is left
// empty), so that the view stays valid.
void fill_from_file_object(sphgrid::GridFileReader& reader, FileObjectInput& input);

}  // namespace sphgrid_python
