// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The byte count a file object's readinto, read or write answers, checked
// as io's own readers and writers check it, with their words.
#pragma once

#include <cstddef>
#include <string>

#include <pybind11/pybind11.h>

namespace sphgrid_python {

// OSError: the file object's METHOD() returned invalid length LENGTH
// (should have been between LEAST and MOST).
[[noreturn]] inline void raise_invalid_length(const char* method, const std::string& length, std::size_t least,
                                              std::size_t most) {
  const std::string message = std::string("the file object's ") + method + "() returned invalid length " + length +
                              " (should have been between " + std::to_string(least) + " and " +
                              std::to_string(most) + ")";
  PyErr_SetString(PyExc_OSError, message.c_str());
  throw pybind11::error_already_set();
}

// count as a size from least to most; a TypeError when it is not an
// integer, the OSError above when it lies outside. None is the caller's to
// answer before.
inline std::size_t checked_count(const pybind11::object& count, const char* method, std::size_t least,
                                 std::size_t most) {
  if (PyIndex_Check(count.ptr()) == 0) {
    throw pybind11::type_error(std::string("the file object's ") + method + "() must return an int, not " +
                               Py_TYPE(count.ptr())->tp_name);
  }
  const Py_ssize_t n = PyNumber_AsSsize_t(count.ptr(), PyExc_OverflowError);
  if (n == -1 && PyErr_Occurred()) PyErr_Clear();
  else if (n >= 0 && static_cast<std::size_t>(n) >= least && static_cast<std::size_t>(n) <= most) {
    return static_cast<std::size_t>(n);
  }
  raise_invalid_length(method, pybind11::str(count).cast<std::string>(), least, most);
}

}  // namespace sphgrid_python
