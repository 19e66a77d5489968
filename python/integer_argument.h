// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// An integer argument taken as operator.index takes it, as numpy's own
// functions take theirs: TypeError for a float or a str, the exception of
// a failing __index__ as it is.
#pragma once

#include <cstdint>

#include <pybind11/pybind11.h>

namespace sphgrid_python {

// The value of B when it lies in [low, high]; false for any other integer,
// however large, for the caller to raise its own ValueError.
inline bool integer_in(const pybind11::handle& B, long long low, long long high, std::int32_t* value) {
  const auto index = pybind11::reinterpret_steal<pybind11::object>(PyNumber_Index(B.ptr()));
  if (!index) throw pybind11::error_already_set();
  int overflow = 0;
  const long long got = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  if (got == -1 && PyErr_Occurred()) throw pybind11::error_already_set();
  if (overflow != 0 || got < low || got > high) return false;
  *value = static_cast<std::int32_t>(got);
  return true;
}

}  // namespace sphgrid_python
