// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// A C stream over a Python binary file object, so that the C++ writer can
// use one: its writes call write, each taking the GIL for the call. The
// first Python exception raised in a call is kept, for the caller to raise
// once the C++ call has returned.
#pragma once

#include <cstdio>
#include <memory>

#include <pybind11/pybind11.h>

namespace sphgrid_python {

struct PythonStream {
  pybind11::object file;
  pybind11::object write;  // the bound write
  std::unique_ptr<pybind11::error_already_set> failure;
  std::FILE* stream = nullptr;
};

// Opens stream.stream on file for writing; needs the GIL. False, with
// errno set, when the C library cannot make one.
[[nodiscard]] bool open_python_stream(PythonStream& stream, const pybind11::object& file);

// Closes the C stream (never the file object); needs the GIL.
void close_python_stream(PythonStream& stream) noexcept;

// Raises the kept Python exception, if there is one; needs the GIL.
void raise_stream_failure(PythonStream& stream);

}  // namespace sphgrid_python
