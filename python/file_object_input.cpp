// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// A fed reader's bytes from a Python file object.
#include "file_object_input.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace py = pybind11;

namespace sphgrid_python {
namespace {

[[noreturn]] void raise_blocking() {
  PyErr_SetObject(PyExc_BlockingIOError, py::make_tuple(EAGAIN, std::strerror(EAGAIN)).ptr());
  throw py::error_already_set();
}

// At most room bytes at into, by readinto in place or read's bytes copied.
std::size_t transfer(FileObjectInput& input, char* into, std::size_t room) {
  std::size_t got = 0;
  if (input.has_readinto) {
    py::memoryview view = py::memoryview::from_memory(into, static_cast<py::ssize_t>(room), false);
    const py::object count = input.transfer(view);
    // The view goes with the call: a file object that kept it cannot write
    // into the block later.
    view.attr("release")();
    if (count.is_none()) raise_blocking();
    got = count.cast<std::size_t>();
  } else {
    const py::object bytes = input.transfer(room);
    if (bytes.is_none()) raise_blocking();
    char* data = nullptr;
    py::ssize_t length = 0;
    if (PyBytes_AsStringAndSize(bytes.ptr(), &data, &length) != 0) throw py::error_already_set();
    got = static_cast<std::size_t>(length);
    if (got <= room) std::memcpy(into, data, got);
  }
  if (got > room) throw py::value_error("the file object returned more bytes than were asked for");
  return got;
}

}  // namespace

FileObjectInput file_object_input(const py::object& file) {
  FileObjectInput input;
  input.has_readinto = py::hasattr(file, "readinto");
  input.transfer = file.attr(input.has_readinto ? "readinto" : "read");
  return input;
}

void fill_from_file_object(sphgrid::GridFileReader& reader, FileObjectInput& input) {
  for (;;) {
    std::size_t room = 0;
    char* into = sphgrid::grid_file_input(reader, &room);
    if (into == nullptr || room == 0) return;
    const std::size_t got = transfer(input, into, room);
    if (const std::error_code error = sphgrid::grid_file_input_added(reader, got, got == 0); error) {
      throw std::runtime_error(error.message());
    }
    if (got == 0) return;
  }
}

}  // namespace sphgrid_python
