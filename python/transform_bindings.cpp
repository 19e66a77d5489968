// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The transforms for Python: analyse and synthesise over numpy arrays, from
// the C++ library's step-wise form. Each step runs without the GIL, and a
// pending signal (Ctrl-C) raises between steps, freeing the work arrays.
#include <complex>
#include <cstdint>
#include <algorithm>
#include <new>
#include <vector>
#include <string>

#include <pybind11/complex.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "integer_argument.h"
#include "sphgrid/transform/transform.h"

namespace py = pybind11;

namespace {

using Complex = std::complex<double>;
using ComplexArray = py::array_t<Complex, py::array::c_style | py::array::forcecast>;
using RealArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

// PyErr_NoMemory sets the pending MemoryError and error_already_set picks it up from the
// interpreter, so the caller must hold the GIL.
[[noreturn]] void raise_memory_error() {
  PyErr_NoMemory();
  throw py::error_already_set();
}

// A non-zero result means a Python signal handler raised, KeyboardInterrupt for instance. That
// exception is already set and is only carried on from here. Needs the GIL.
void check_signals() {
  if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

// Runs a begun transform to the end, a step at a time.
void run_steps(sphgrid::Transform& transform, std::error_code error) {
  // A begin call that failed arrives here as error, so no step runs and the code goes straight to
  // the checks below the loop.
  while (!error && !sphgrid::transform_done(transform)) {
    {
      // The inner scope gives the GIL back before check_signals, which calls into the interpreter.
      py::gil_scoped_release unlocked;
      error = sphgrid::transform_step(transform);
    }
    // This runs even after a failing step, so an exception from a signal handler takes precedence
    // over that step's error.
    check_signals();
  }
  if (error == std::errc::not_enough_memory) raise_memory_error();
  if (error) throw py::value_error("sphgrid transform: " + error.message());
}

std::string limit_text() { return std::to_string(sphgrid::kMaxTransformBandLimit); }

// A numeric numpy array from any array-like, or TypeError.
py::array numeric_array(const py::handle& input, const char* what) {
  py::array array = py::module_::import("numpy").attr("asarray")(input);
  const char kind = array.dtype().kind();
  // Booleans, signed and unsigned integers, floats and complex numbers pass. Object and string
  // arrays stop here, before numpy could try to convert their elements one by one.
  if (kind != 'b' && kind != 'i' && kind != 'u' && kind != 'f' && kind != 'c') {
    throw py::type_error(std::string(what) + " must be numeric, not an array of dtype " +
                         py::str(array.dtype()).cast<std::string>());
  }
  return array;
}

// array as a C-contiguous array of T: itself when it is one, otherwise a
// copy numpy makes a few MiB at a time, with Ctrl-C heard between (a
// whole large array would take most of a second). numpy's MemoryError
// comes through.
template <class T>
py::array_t<T, py::array::c_style> contiguous(const py::array& array) {
  using Result = py::array_t<T, py::array::c_style>;
  if (py::isinstance<Result>(array)) return py::reinterpret_borrow<Result>(array);
  Result copy(std::vector<py::ssize_t>(array.shape(), array.shape() + array.ndim()));
  const py::ssize_t length = array.ndim() == 0 ? 0 : array.shape(0);
  // Bytes in one index of the first axis: a whole row of a matrix, one element of a vector. An
  // empty first axis would divide by zero, hence the 1.
  const py::ssize_t item_bytes = static_cast<py::ssize_t>(sizeof(T)) * (length == 0 ? 1 : array.size() / length);
  // A complex vector has 16-byte items, so 4 MiB holds 262144 of them; a complex matrix 1024 wide
  // has 16384-byte rows, so 256 go at once. A row above 4 MiB still moves whole, since a step of 0
  // would never end the loop.
  const py::ssize_t per_copy = std::max<py::ssize_t>(1, (py::ssize_t{4} << 20) / std::max<py::ssize_t>(item_bytes, 1));
  const py::object target = copy;
  for (py::ssize_t first = 0; first < length; first += per_copy) {
    const py::slice part(first, std::min(length, first + per_copy), 1);
    // numpy's slice assignment converts the dtype and follows the source's strides. target refers
    // to the same array as copy, so the data lands in the result.
    target[part] = array[part];
    check_signals();
  }
  return copy;
}

// B as operator.index takes it, as the package's other functions take it.
std::int32_t band_limit(const py::handle& B) {
  std::int32_t value = 0;
  if (!sphgrid_python::integer_in(B, 1, sphgrid::kMaxTransformBandLimit, &value)) {
    throw py::value_error("B must be an integer from 1 to " + limit_text() + ", not " +
                          py::str(B).cast<std::string>());
  }
  return value;
}

py::array analyse(const py::object& values, bool real) {
  py::array samples = numeric_array(values, "values");
  // The dimension count is tested first because shape(1) needs a second axis. An empty (0, 0)
  // array is even and square, and only the lower bound rejects it.
  if (samples.ndim() != 2 || samples.shape(0) != samples.shape(1) || samples.shape(0) % 2 != 0 ||
      samples.shape(0) < 2 || samples.shape(0) > 2 * sphgrid::kMaxTransformBandLimit) {
    std::string shape = py::str(py::tuple(samples.attr("shape"))).cast<std::string>();
    throw py::value_error("values must have shape (N, N) with N = 2B, 1 <= B <= " + limit_text() + ", not " + shape);
  }
  // Converting complex samples to double would drop their imaginary parts, so they are refused
  // before contiguous sees them.
  if (real && samples.dtype().kind() == 'c') {
    throw py::type_error("real=True needs real samples; analyse complex ones with real=False");
  }
  // The shape check keeps this within range: an (8, 8) array gives B = 4.
  const auto B = static_cast<std::int32_t>(samples.shape(0) / 2);
  const sphgrid::SamplingGrid grid = sphgrid::make_sampling_grid(B);
  const std::size_t cells = static_cast<std::size_t>(grid.N) * static_cast<std::size_t>(grid.N);
  const std::size_t count = real ? sphgrid::real_coefficient_count(B) : sphgrid::complex_coefficient_count(B);
  ComplexArray alm(static_cast<py::ssize_t>(count));
  sphgrid::Transform transform;
  std::error_code error;
  if (real) {
    const auto in = contiguous<double>(samples);
    {
      py::gil_scoped_release unlocked;
      error = sphgrid::begin_real_analysis(transform, grid, in.data(), cells, alm.mutable_data(), count);
    }
    // Runs inside the branch because begin was given in's raw pointer, and in lives only until the
    // branch ends.
    run_steps(transform, error);
  } else {
    const auto in = contiguous<Complex>(samples);
    {
      py::gil_scoped_release unlocked;
      error = sphgrid::begin_analysis(transform, grid, in.data(), cells, alm.mutable_data(), count);
    }
    run_steps(transform, error);
  }
  return alm;
}

py::array synthesise(const py::object& coefficients, const py::object& B_value, bool real) {
  // B is checked first, since the expected coefficient count is computed from it.
  const std::int32_t B = band_limit(B_value);
  py::array alm_array = numeric_array(coefficients, "alm");
  const std::size_t count = real ? sphgrid::real_coefficient_count(B) : sphgrid::complex_coefficient_count(B);
  // For B = 4 this expects 10 coefficients with real=True and 16 without.
  if (alm_array.ndim() != 1 || static_cast<std::size_t>(alm_array.shape(0)) != count) {
    std::string shape = py::str(py::tuple(alm_array.attr("shape"))).cast<std::string>();
    throw py::value_error("alm must have shape (" + std::to_string(count) + ",) for B = " + std::to_string(B) +
                          (real ? " (B*(B+1)/2, real=True)" : " (B*B)") + ", not " + shape);
  }
  // Coefficients are complex in both modes; real input is widened with zero imaginary parts.
  const auto alm = contiguous<Complex>(alm_array);
  const sphgrid::SamplingGrid grid = sphgrid::make_sampling_grid(B);
  const auto N = static_cast<py::ssize_t>(grid.N);
  const std::size_t cells = static_cast<std::size_t>(grid.N) * static_cast<std::size_t>(grid.N);
  sphgrid::Transform transform;
  std::error_code error;
  if (real) {
    // Each mode allocates its own result, as the element type differs: double here, complex below.
    RealArray values({N, N});
    {
      py::gil_scoped_release unlocked;
      error = sphgrid::begin_real_synthesis(transform, grid, alm.data(), count, values.mutable_data(), cells);
    }
    run_steps(transform, error);
    return values;
  }
  ComplexArray values({N, N});
  {
    py::gil_scoped_release unlocked;
    error = sphgrid::begin_synthesis(transform, grid, alm.data(), count, values.mutable_data(), cells);
  }
  run_steps(transform, error);
  return values;
}

}  // namespace

void add_transform_bindings(py::module_& module) {
  module.def("analyse", &analyse, py::arg("values"), py::arg("real") = false);
  module.def("synthesise", &synthesise, py::arg("alm"), py::arg("B"), py::arg("real") = false);
}
