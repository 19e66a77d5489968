// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The verification for the package's loop (sphgrid.verify_grid_file): the
// file's pieces, read by the package, compared without the GIL.
#include <cstddef>
#include <string>

#include <pybind11/pybind11.h>

#include "sphgrid/gridfile/gridfile.h"

namespace py = pybind11;

namespace {

struct Verification {
  sphgrid::GridFileVerifier verifier;
};

[[noreturn]] void raise_error(const std::error_code& error) {
  if (error == std::errc::not_enough_memory) {
    PyErr_NoMemory();
  } else {
    PyErr_SetObject(PyExc_OSError, py::make_tuple(error.default_error_condition().value(), error.message()).ptr());
  }
  throw py::error_already_set();
}

Verification* begun() {
  auto* verification = new Verification;
  if (const std::error_code error = sphgrid::begin_verify(verification->verifier)) {
    delete verification;
    raise_error(error);
  }
  return verification;
}

// The next bytes of the file, any bytes-like object read as bytes.
void feed(Verification& verification, const py::buffer& piece) {
  Py_buffer view;
  if (PyObject_GetBuffer(piece.ptr(), &view, PyBUF_SIMPLE) != 0) throw py::error_already_set();
  std::error_code error;
  {
    py::gil_scoped_release unlocked;
    error = sphgrid::verify_bytes(verification.verifier, static_cast<const char*>(view.buf),
                                  static_cast<std::size_t>(view.len));
  }
  PyBuffer_Release(&view);
  if (error) raise_error(error);
}

py::object byte_or_none(int byte) {
  if (byte == sphgrid::kVerifySideDigits) return py::none();
  if (byte == sphgrid::kVerifyEndOfFile) return py::bytes();
  const char text = static_cast<char>(byte);
  return py::bytes(&text, 1);
}

// (matches, N, offset, line, column, expected, found, message); name (the
// path's bytes), when not None, begins the message.
py::tuple finish(Verification& verification, const py::object& name) {
  const sphgrid::VerifyResult result = sphgrid::finish_verify(verification.verifier);
  if (result.error) raise_error(result.error);
  const std::string shown = name.is_none() ? std::string() : py::bytes(name).cast<std::string>();
  const std::string message = sphgrid::verify_message(result, name.is_none() ? nullptr : shown.c_str());
  const py::object N = result.N < 0 ? py::object(py::none()) : py::object(py::int_(result.N));
  const py::object line = result.matches ? py::object(py::none()) : py::object(py::int_(result.line));
  const py::object column = result.matches ? py::object(py::none()) : py::object(py::int_(result.column));
  const py::object expected = result.matches ? py::object(py::none()) : byte_or_none(result.expected);
  const py::object found = result.matches ? py::object(py::none()) : byte_or_none(result.found);
  return py::make_tuple(result.matches, N, result.offset, line, column, expected, found,
                        py::reinterpret_steal<py::object>(
                            PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace")));
}

}  // namespace

void add_verify_bindings(py::module_& module) {
  py::class_<Verification>(module, "Verification")
      .def(py::init(&begun))
      .def("feed", &feed, py::arg("piece"))
      .def("settled", [](const Verification& verification) { return sphgrid::verify_settled(verification.verifier); })
      .def("finish", &finish, py::arg("name"));
}
