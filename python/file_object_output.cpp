// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The file object's write, each call given bytes it may keep.
#include "file_object_output.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "file_object_count.h"

namespace py = pybind11;

namespace sphgrid_python {
namespace {

[[noreturn]] void raise_would_block(std::uint64_t taken) {
  PyErr_SetObject(PyExc_BlockingIOError,
                  py::make_tuple(EAGAIN,
                                 "the file object's write() returned None (it would block): "
                                 "write_grid_file needs a blocking file object",
                                 taken)
                      .ptr());
  throw py::error_already_set();
}

// The count write returned, checked against the left bytes it was given.
std::size_t count_taken(const py::object& count, std::size_t left, std::uint64_t taken) {
  if (count.is_none()) raise_would_block(taken);
  return checked_count(count, "write", 1, left);
}

}  // namespace

void write_to_file_object(const py::object& write, const py::bytes& data, bool none_takes_all,
                          std::uint64_t& taken) {
  const auto size = static_cast<std::size_t>(PyBytes_GET_SIZE(data.ptr()));
  std::size_t sent = 0;
  py::object rest = data;
  while (sent < size) {
    const py::object count = write(rest);
    const std::size_t wrote = none_takes_all && count.is_none() ? size - sent : count_taken(count, size - sent, taken);
    sent += wrote;
    taken += wrote;
    if (sent < size) {
      // A signal that cut the write short is heard before the next one,
      // which could wait for ever (a pipe's reader that has stopped).
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
      // The rest as bytes of its own, as the first call was given: the sink
      // may keep it, and a memoryview is not what write() is promised.
      const auto slice = py::reinterpret_steal<py::object>(
          PySequence_GetSlice(data.ptr(), static_cast<Py_ssize_t>(sent), static_cast<Py_ssize_t>(size)));
      if (!slice) throw py::error_already_set();
      rest = slice;
    }
  }
}

}  // namespace sphgrid_python
