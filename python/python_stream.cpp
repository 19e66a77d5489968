// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// A C stream over a Python file object for writing, with glibc's fopencookie.
#include "python_stream.h"

#include <cerrno>
#include <cstring>
#include <sys/types.h>

namespace py = pybind11;

namespace sphgrid_python {
namespace {

constexpr std::size_t kTransferBlock = 1024 * 1024;

PythonStream& of(void* cookie) { return *static_cast<PythonStream*>(cookie); }

void keep_failure(PythonStream& stream, py::error_already_set& failure) {
  if (!stream.failure) stream.failure = std::make_unique<py::error_already_set>(std::move(failure));
}

// All of buffer through write, which may take part of it at a time.
ssize_t write_to_file(void* cookie, const char* buffer, std::size_t size) {
  PythonStream& stream = of(cookie);
  py::gil_scoped_acquire locked;
  try {
    std::size_t sent = 0;
    while (sent < size) {
      const py::object count = stream.write(py::memoryview::from_memory(buffer + sent, static_cast<py::ssize_t>(size - sent)));
      if (count.is_none()) {
        errno = EAGAIN;
        return -1;
      }
      const auto wrote = count.cast<std::size_t>();
      if (wrote == 0 || wrote > size - sent) throw py::value_error("the file object's write returned " + std::to_string(wrote));
      sent += wrote;
    }
    return static_cast<ssize_t>(size);
  } catch (py::error_already_set& failure) {
    keep_failure(stream, failure);
  } catch (const std::exception& failure) {
    PyErr_SetString(PyExc_ValueError, failure.what());
    py::error_already_set kept;
    keep_failure(stream, kept);
  }
  errno = EIO;
  return -1;
}

}  // namespace

bool open_python_stream(PythonStream& stream, const py::object& file) {
  stream.file = file;
  stream.write = file.attr("write");
  cookie_io_functions_t functions{};
  functions.write = write_to_file;
  stream.stream = fopencookie(&stream, "wb", functions);
  if (stream.stream == nullptr) return false;
  // Whole blocks to the file object: glibc moves a cookie stream's bytes
  // through its buffer, byte by byte when it has none.
  std::setvbuf(stream.stream, nullptr, _IOFBF, kTransferBlock);
  return true;
}

void close_python_stream(PythonStream& stream) noexcept {
  if (stream.stream != nullptr) std::fclose(stream.stream);
  stream.stream = nullptr;
}

void raise_stream_failure(PythonStream& stream) {
  if (!stream.failure) return;
  std::unique_ptr<py::error_already_set> failure = std::move(stream.failure);
  throw std::move(*failure);
}

}  // namespace sphgrid_python
