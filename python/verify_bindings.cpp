// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The verification of a Python binary file object (sphgrid.verify_grid_file
// opens a path as one): its bytes read with the GIL held, a piece at a
// time, and compared without it; Ctrl-C is heard between pieces.
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>

#include <pybind11/pybind11.h>

#include "file_object_input.h"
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

}  // namespace

void add_verify_bindings(py::module_& module) {
  module.def("verify_grid_file_from", &verify_grid_file_from, py::arg("file"), py::arg("name"));
}
