// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// A grid file reader on a C stream (here one over a Python file object).
// The C++ reader opens paths only, so until it can take a stream a thread
// copies the stream into a pipe and the reader opens the pipe's read end
// by its /dev/fd name; replaced by the reader's own stream entry point at
// merge, when StreamReader becomes the GridFileReader alone.
#pragma once

#include <cstdio>
#include <thread>

#include "sphgrid/gridfile/reader.h"

namespace sphgrid_python {

struct StreamReader {
  sphgrid::GridFileReader reader;
  std::thread pump;
  ~StreamReader();
};

// Opens a reader on stream, which must stay open until the reader is
// closed. Call without the GIL: the pump takes it to read the file object.
[[nodiscard]] sphgrid::ReadResult open_stream_reader(std::FILE* stream, StreamReader& reader);

// Closes the reader and waits for the pump, letting the GIL go meanwhile.
void close_stream_reader(StreamReader& reader) noexcept;

}  // namespace sphgrid_python
