// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The rotations for Python, over numpy arrays the package's _rotation.py
// has already shaped and typed: long calls run a block at a time (a range
// of degrees, or one step of an SO(3) transform) without the GIL, and a
// pending signal (Ctrl-C) raises between blocks.
#include <algorithm>
#include <complex>
#include <cstdint>
#include <string>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "call_errors.h"
#include "integer_argument.h"
#include "sphgrid/rotation/rotation.h"

namespace py = pybind11;

namespace {

using Complex = std::complex<double>;
using ComplexArray = py::array_t<Complex, py::array::c_style>;
using RealArray = py::array_t<double, py::array::c_style>;

using sphgrid_python::check_signals;
using sphgrid_python::raise_for;

// Goes by operator.index rules through integer_in, so a float or str raises TypeError there, while
// an integer outside low..high, both ends included, comes back as false and becomes the ValueError
// naming the argument.
std::int32_t integer_from(const py::handle& value, long long low, long long high, const char* name) {
  std::int32_t got = 0;
  if (!sphgrid_python::integer_in(value, low, high, &got)) {
    throw py::value_error(std::string(name) + " must be an integer from " + std::to_string(low) + " to " +
                          std::to_string(high) + ", not " + py::str(value).cast<std::string>());
  }
  return got;
}

// With a row given, one call computes that row alone and returns a vector; with None the square
// matrix is begun and then stepped, so that signals can be heard on the way. Both paths use numpy
// memory allocated beforehand and touch it through a plain pointer once the GIL is released.
py::array wigner_d(const py::handle& l_value, double beta, const py::object& row_value, std::int32_t workers) {
  const std::int32_t l = integer_from(l_value, 0, sphgrid::kMaxWignerDegree, "l");
  // One entry for each order from -l to l: l = 2 gives a side of 5 and a matrix of 25 values.
  const auto side = static_cast<py::ssize_t>(2 * l + 1);
  std::error_code error;
  if (!row_value.is_none()) {
    // The row is named by its order m, not by a position from 0, so negative values are valid and
    // the range depends on l, which must be checked first.
    const std::int32_t m = integer_from(row_value, -l, l, "row");
    RealArray row(side);
    double* out = row.mutable_data();
    {
      py::gil_scoped_release unlocked;
      error = sphgrid::wigner_d_row(l, m, beta, out, static_cast<std::size_t>(side));
    }
    raise_for(error, "wigner_d");
    return row;
  }
  RealArray d({side, side});
  double* out = d.mutable_data();
  sphgrid::WignerDMatrix matrix;
  {
    py::gil_scoped_release unlocked;
    error = sphgrid::begin_wigner_d(matrix, l, beta, out, static_cast<std::size_t>(side * side), workers);
  }
  while (!error && !sphgrid::wigner_d_done(matrix)) {
    // Needs the GIL, which the release below gives back at the end of each pass. An exception here
    // drops the unfinished matrix.
    check_signals();
    py::gil_scoped_release unlocked;
    error = sphgrid::wigner_d_step(matrix);
  }
  raise_for(error, "wigner_d");
  return d;
}

// alm and out: C-contiguous complex128 of shape (batch, layout length); out may be alm.
void rotate_alm(const ComplexArray& alm, ComplexArray& out, double alpha, double beta, double gamma, std::int32_t lmax,
                bool real, std::int32_t workers) {
  sphgrid::RotationOptions options;
  options.lmax = lmax;
  options.real_layout = real;
  options.batch = static_cast<std::int32_t>(alm.shape(0));
  options.workers = workers;
  const sphgrid::EulerAngles angles{alpha, beta, gamma};
  const Complex* in = alm.data();
  Complex* to = out.mutable_data();
  const auto count = static_cast<std::size_t>(alm.size());
  // Blocks of degrees of about the same work (l^2 each), largest first.
  std::int32_t last = lmax;
  // Runs from lmax down to degree 0; a negative lmax leaves out untouched.
  while (last >= 0) {
    // About 2e7 steps per worker a block, so that every worker has degrees to take.
    const double budget = 2.0e7 * workers / std::max<double>(1.0, static_cast<double>(options.batch));
    std::int32_t first = last;
    double work = 0;
    // The degree that first stops on is in the block but not in work. With a budget of 2e7 and
    // last = 1000, the squares of 1000 down to 980 add up to about 2.06e7, so the block is
    // 979..1000. For last = 10 the sum never reaches the budget and the block is 0..10.
    while (first > 0 && work < budget) {
      work += static_cast<double>(first) * first;
      --first;
    }
    options.first_degree = first;
    options.last_degree = last;
    std::error_code error;
    {
      py::gil_scoped_release unlocked;
      error = sphgrid::rotate_coefficients(angles, in, to, count, options);
    }
    raise_for(error, "rotate");
    check_signals();
    // Blocks must not overlap: when out is alm, a degree visited twice would be rotated twice.
    // After a block that reaches degree 0, last is -1 and the loop ends.
    last = first - 1;
  }
}

// Takes the error of the begin call as well, so a failed begin skips the steps and is raised here.
// After a step a pending signal is raised ahead of that step's own error.
void run_so3(sphgrid::So3Transform& transform, std::error_code error) {
  while (!error && !sphgrid::so3_done(transform)) {
    {
      py::gil_scoped_release unlocked;
      error = sphgrid::so3_step(transform);
    }
    check_signals();
  }
  raise_for(error, "SO(3) transform");
}

py::array so3_synthesise(const ComplexArray& coefficients, std::int32_t B, std::int32_t workers) {
  const auto N = static_cast<py::ssize_t>(2 * B);
  ComplexArray samples({N, N, N});
  sphgrid::So3Transform transform;
  std::error_code error;
  {
    py::gil_scoped_release unlocked;
    error = sphgrid::begin_so3_synthesis(transform, B, coefficients.data(), static_cast<std::size_t>(coefficients.size()),
                                         samples.mutable_data(), static_cast<std::size_t>(samples.size()), workers);
  }
  run_so3(transform, error);
  return samples;
}

py::array so3_analyse(const ComplexArray& samples, std::int32_t workers) {
  // The inverse of the 2B samples a side that so3_synthesise makes: a side of 8 gives B = 4.
  const auto B = static_cast<std::int32_t>(samples.shape(0) / 2);
  ComplexArray coefficients(static_cast<py::ssize_t>(sphgrid::so3_coefficient_count(B)));
  sphgrid::So3Transform transform;
  std::error_code error;
  {
    py::gil_scoped_release unlocked;
    error = sphgrid::begin_so3_analysis(transform, B, samples.data(), static_cast<std::size_t>(samples.size()),
                                        coefficients.mutable_data(), static_cast<std::size_t>(coefficients.size()),
                                        workers);
  }
  run_so3(transform, error);
  return coefficients;
}

// C on the grid, by the SO(3) synthesis of conj(f_lm) g_ln (conjugated
// here, with the GIL released), and the refined best rotation.
py::tuple correlation(const ComplexArray& f, const ComplexArray& g, std::int32_t B, std::int32_t workers) {
  const auto count = static_cast<std::size_t>(f.size());
  // The calls below take one count for both arrays, so a shorter g would be read past its end.
  if (static_cast<std::size_t>(g.size()) != count) throw py::value_error("f and g must have the same length");
  ComplexArray coefficients(static_cast<py::ssize_t>(sphgrid::so3_coefficient_count(B)));
  std::error_code error;
  {
    py::gil_scoped_release unlocked;
    error = sphgrid::correlation_coefficients(B, f.data(), g.data(), count, coefficients.mutable_data(),
                                              static_cast<std::size_t>(coefficients.size()));
  }
  raise_for(error, "correlate");
  // Called with the GIL held, since it allocates an array and releases the GIL itself.
  py::array samples = so3_synthesise(coefficients, B, workers);
  // Another reference to the same array, not a copy, so the conjugation below also changes the
  // samples returned.
  auto typed = py::reinterpret_borrow<ComplexArray>(samples);
  Complex* values = typed.mutable_data();
  const auto total = static_cast<std::size_t>(typed.size());
  sphgrid::BestRotation best;
  {
    py::gil_scoped_release unlocked;
    // Must come before best_rotation, which is given these values as the correlation grid.
    for (std::size_t s = 0; s < total; ++s) values[s] = std::conj(values[s]);
    error = sphgrid::best_rotation(B, f.data(), g.data(), count, values, total, &best);
  }
  raise_for(error, "correlate");
  return py::make_tuple(samples, py::make_tuple(best.rotation.alpha, best.rotation.beta, best.rotation.gamma),
                        best.value, best.grid_value);
}

}  // namespace

void add_rotation_bindings(py::module_& module) {
  module.attr("MAX_WIGNER_DEGREE") = sphgrid::kMaxWignerDegree;
  module.attr("MAX_SO3_B") = sphgrid::kMaxSo3BandLimit;
  module.def("wigner_d", &wigner_d, py::arg("l"), py::arg("beta"), py::arg("row"), py::arg("workers"));
  // out is filled in place and nothing is returned, so it must already be C-contiguous complex128:
  // pybind11 may convert another array into a temporary, and the caller's own would stay
  // unchanged.
  module.def("rotate_alm", &rotate_alm, py::arg("alm"), py::arg("out"), py::arg("alpha"), py::arg("beta"),
             py::arg("gamma"), py::arg("lmax"), py::arg("real"), py::arg("workers"));
  module.def("so3_synthesise", &so3_synthesise, py::arg("coefficients"), py::arg("B"), py::arg("workers"));
  module.def("so3_analyse", &so3_analyse, py::arg("samples"), py::arg("workers"));
  module.def("correlation", &correlation, py::arg("f"), py::arg("g"), py::arg("B"), py::arg("workers"));
}
