// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// A fed reader's bytes from a Python file object.
#include "file_object_input.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "file_object_count.h"

namespace py = pybind11;

namespace sphgrid_python {
namespace {

[[noreturn]] void raise_blocking(const char* method, const char* caller) {
  const std::string message = std::string("the file object's ") + method + "() returned None (no data yet): " +
                              caller + " needs a blocking file object";
  PyErr_SetObject(PyExc_BlockingIOError, py::make_tuple(EAGAIN, message).ptr());
  throw py::error_already_set();
}

// The count readinto returned, checked as io's readers check it.
std::size_t count_read(const py::object& count, std::size_t room, const char* method, const char* caller) {
  if (count.is_none()) raise_blocking(method, caller);
  return checked_count(count, method, 0, room);
}

// Where readinto writes: a piece of the reader's block, lent to Python
// through a buffer exporter of its own, so that every view of it (slices
// too) holds a reference to the exporter and a view kept past the call can
// be seen.
struct BlockWindow {
  char* data;
  py::ssize_t size;
};

[[noreturn]] void raise_kept_view(const char* caller) {
  const std::string message = std::string("the file object's readinto() kept a view of the buffer it was given; ") +
                              caller + " cannot go on (the buffer is left to it)";
  PyErr_SetString(PyExc_BufferError, message.c_str());
  throw py::error_already_set();
}

// A view of the window outlived the call: the block it points into is left
// allocated for ever, so that the view never reaches freed memory.
void leave_block_to_the_view(sphgrid::GridFileReader& reader) { static_cast<void>(reader.state.release()); }

}  // namespace

std::size_t read_file_object(FileObjectInput& input, char* into, std::size_t room, bool* kept) {
  if (input.has_readinto) {
    const py::object window = py::cast(BlockWindow{into, static_cast<py::ssize_t>(room)});
    py::object count;
    try {
      py::memoryview view(window);
      count = input.transfer(view);
      view.attr("release")();
    } catch (...) {
      if (window.ref_count() > 1) *kept = true;
      throw;
    }
    if (window.ref_count() > 1) {
      *kept = true;
      raise_kept_view(input.caller);
    }
    return count_read(count, room, input.method, input.caller);
  }
  const py::object data = input.transfer(room);
  if (data.is_none()) raise_blocking(input.method, input.caller);
  if (PyObject_CheckBuffer(data.ptr()) == 0) {
    throw py::type_error(std::string("the file object's ") + input.method + "() must return bytes, not " +
                         Py_TYPE(data.ptr())->tp_name);
  }
  Py_buffer buffer;
  if (PyObject_GetBuffer(data.ptr(), &buffer, PyBUF_SIMPLE) != 0) throw py::error_already_set();
  const auto got = static_cast<std::size_t>(buffer.len);
  if (got <= room) std::memcpy(into, buffer.buf, got);
  PyBuffer_Release(&buffer);
  if (got > room) raise_invalid_length(input.method, std::to_string(got), 0, room);
  return got;
}

namespace {

// read_file_object into the reader's block, which a kept view keeps.
std::size_t transfer(FileObjectInput& input, sphgrid::GridFileReader& reader, char* into, std::size_t room) {
  bool kept = false;
  try {
    return read_file_object(input, into, room, &kept);
  } catch (...) {
    if (kept) leave_block_to_the_view(reader);
    throw;
  }
}

}  // namespace

void define_block_window(py::module_& module) {
  py::class_<BlockWindow>(module, "_BlockWindow", py::buffer_protocol()).def_buffer([](BlockWindow& window) {
    return py::buffer_info(reinterpret_cast<unsigned char*>(window.data), window.size, false);
  });
}

FileObjectInput file_object_input(const py::object& file, const char* caller) {
  FileObjectInput input;
  input.caller = caller;
  // A buffered reader's readinto1 and read1 return what one read of its
  // stream gives, where readinto and read wait for the whole size asked (a
  // pipe's, a socket's): a fault is seen as soon as its bytes arrive. Other
  // io.BufferedIOBase objects may have only io's readinto1, which fails.
  const py::module_ io = py::module_::import("io");
  const bool buffered = py::isinstance(file, io.attr("BufferedIOBase"));
  const bool one_read = !buffered || py::isinstance(file, py::make_tuple(io.attr("BufferedReader"),
                                                                         io.attr("BufferedRandom"),
                                                                         io.attr("BufferedRWPair"), io.attr("BytesIO")));
  const char* const methods[] = {"readinto1", "readinto", "read1", "read"};
  for (const char* method : methods) {
    if (!py::hasattr(file, method) || (!one_read && method[std::strlen(method) - 1] == '1')) continue;
    input.has_readinto = std::strncmp(method, "readinto", 8) == 0;
    input.method = method;
    input.transfer = file.attr(method);
    break;
  }
  return input;
}

void fill_from_file_object(sphgrid::GridFileReader& reader, FileObjectInput& input) {
  for (;;) {
    std::size_t room = 0;
    char* into = sphgrid::grid_file_input(reader, &room);
    if (into == nullptr || room == 0) return;
    const std::size_t got = transfer(input, reader, into, room);
    if (const std::error_code error = sphgrid::grid_file_input_added(reader, got, got == 0); error) {
      throw std::runtime_error(error.message());
    }
    // A short answer may be all the stream has for now (a pipe's): the
    // reader parses it before asking again, which could wait.
    if (got < room) return;
  }
}

}  // namespace sphgrid_python
