// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The verification of a path, read and compared without the GIL in slices
// of about 20 ms, and of a Python binary file object, its bytes read with
// the GIL held, a piece at a time, and compared without it; Ctrl-C is heard
// between slices and pieces.
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>

#include <pybind11/pybind11.h>

#include "file_object_input.h"
#include "gil_free_slice.h"
#include "sphgrid/gridfile/gridfile.h"

namespace py = pybind11;

namespace {

constexpr std::size_t kPiece = std::size_t{1} << 20;

[[noreturn]] void raise_error(const std::error_code& error) {
  if (error == std::errc::not_enough_memory) {
    PyErr_NoMemory();
  } else {
    PyErr_SetObject(PyExc_OSError, py::make_tuple(error.default_error_condition().value(), error.message()).ptr());
  }
  throw py::error_already_set();
}

py::object byte_or_none(int byte) {
  if (byte == sphgrid::kVerifySideDigits) return py::none();
  if (byte == sphgrid::kVerifyEndOfFile) return py::bytes();
  const char text = static_cast<char>(byte);
  return py::bytes(&text, 1);
}

py::object int_or_none(bool none, std::uint64_t value) { return none ? py::object(py::none()) : py::int_(value); }

// (matches, N, offset, line, column, expected, found, message); name (the
// path's bytes), when not None, begins the message.
py::tuple answer(const sphgrid::VerifyResult& result, const py::object& name) {
  if (result.error) raise_error(result.error);
  const std::string shown = name.is_none() ? std::string() : py::bytes(name).cast<std::string>();
  const std::string message = sphgrid::verify_message(result, name.is_none() ? nullptr : shown.c_str());
  const bool matches = result.matches;
  const py::object expected = matches ? py::object(py::none()) : byte_or_none(result.expected);
  const py::object found = matches ? py::object(py::none()) : byte_or_none(result.found);
  const auto text = py::reinterpret_steal<py::object>(
      PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
  if (!text) throw py::error_already_set();
  return py::make_tuple(matches, int_or_none(result.N < 0, static_cast<std::uint64_t>(result.N)), result.offset,
                        int_or_none(matches, result.line), int_or_none(matches, result.column), expected, found,
                        text);
}

py::tuple verify_grid_file_from(const py::object& file, const py::object& name) {
  sphgrid_python::FileObjectInput input = sphgrid_python::file_object_input(file, "verify_grid_file");
  std::unique_ptr<char[], sphgrid::FreeDeleter> piece(static_cast<char*>(std::malloc(kPiece)));
  if (piece == nullptr) raise_error(std::make_error_code(std::errc::not_enough_memory));
  sphgrid::GridFileVerifier verifier;
  if (const std::error_code error = sphgrid::begin_verify(verifier)) raise_error(error);
  while (!sphgrid::verify_settled(verifier)) {
    bool kept = false;
    std::size_t got = 0;
    try {
      got = sphgrid_python::read_file_object(input, piece.get(), kPiece, &kept);
    } catch (...) {
      if (kept) static_cast<void>(piece.release());  // a view of it lives on: never freed
      throw;
    }
    if (got == 0) break;
    std::error_code error;
    {
      py::gil_scoped_release unlocked;
      error = sphgrid::verify_bytes(verifier, piece.get(), got);
    }
    if (error) raise_error(error);
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  }
  return answer(sphgrid::finish_verify(verifier), name);
}

// OSError(errno, strerror, filename) for the path as given, as open() raises it.
[[noreturn]] void raise_for_path(int error, const py::object& path) {
  errno = error;
  PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.ptr());
  throw py::error_already_set();
}

// Closes the descriptor on every way out.
struct DescriptorCloser {
  int descriptor;
  ~DescriptorCloser() { close(descriptor); }
};

// The path filename (str, bytes or os.PathLike, as open() takes it): opened,
// read by read(2), which gives what a pipe has so far, and compared in
// slices without the GIL. An open or read that a signal interrupted goes on
// once its Python handler has run (PEP 475).
py::tuple verify_grid_file_at(const py::object& filename) {
  PyObject* converted = nullptr;  // ValueError for a NUL byte, as open() says
  if (PyUnicode_FSConverter(filename.ptr(), &converted) == 0) throw py::error_already_set();
  const auto path = py::reinterpret_steal<py::bytes>(converted);
  const std::string bytes = path.cast<std::string>();
  int descriptor = -1;
  for (;;) {
    int failure = 0;
    {
      py::gil_scoped_release unlocked;
      descriptor = open(bytes.c_str(), O_RDONLY | O_CLOEXEC);
      failure = errno;
    }
    if (descriptor >= 0) break;
    if (failure != EINTR) raise_for_path(failure, filename);
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  }
  const DescriptorCloser closer{descriptor};
  std::unique_ptr<char[], sphgrid::FreeDeleter> piece(static_cast<char*>(std::malloc(kPiece)));
  if (piece == nullptr) raise_error(std::make_error_code(std::errc::not_enough_memory));
  sphgrid::GridFileVerifier verifier;
  if (const std::error_code error = sphgrid::begin_verify(verifier)) raise_error(error);
  bool ended = false;
  while (!ended && !sphgrid::verify_settled(verifier)) {
    int failure = 0;
    std::error_code error;
    {
      py::gil_scoped_release unlocked;
      const sphgrid_python::GilFreeSlice slice;
      do {
        const ssize_t got = read(descriptor, piece.get(), kPiece);
        if (got < 0) {
          failure = errno;
          break;
        }
        ended = got == 0;
        if (!ended) error = sphgrid::verify_bytes(verifier, piece.get(), static_cast<std::size_t>(got));
      } while (!ended && !error && !sphgrid::verify_settled(verifier) && !sphgrid_python::slice_over(slice));
    }
    if (error) raise_error(error);
    if (failure != 0 && failure != EINTR) raise_for_path(failure, filename);
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  }
  return answer(sphgrid::finish_verify(verifier), path);
}

}  // namespace

void add_verify_bindings(py::module_& module) {
  module.def("verify_grid_file_from", &verify_grid_file_from, py::arg("file"), py::arg("name"));
  module.def("verify_grid_file_at", &verify_grid_file_at, py::arg("path"));
}
