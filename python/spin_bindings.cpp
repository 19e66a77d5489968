// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The spin transforms, gradients and synthesis at points for Python. The
// package's _spin.py hands over C-contiguous arrays of the right dtypes and
// the output (its own or the caller's out=); these check shapes, run the
// C++ library's steps without the GIL and raise on a pending signal
// (Ctrl-C) between steps.
#include <algorithm>
#include <complex>
#include <cstdint>
#include <string>
#include <system_error>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "call_errors.h"
#include "sphgrid/transform/spin.h"

namespace py = pybind11;

namespace {

using Complex = std::complex<double>;
using ComplexIn = py::array_t<Complex, py::array::c_style>;
using RealIn = py::array_t<double, py::array::c_style>;

// synthesise_at goes a block of points at a time, so that Ctrl-C is heard
// between blocks: at most kPointsPerCall points, and no more new polar
// angles (each costs a Legendre sum over every l and m) than keep a block
// near kSumsPerCall recurrence steps.
constexpr py::ssize_t kPointsPerCall = py::ssize_t{1} << 20;
constexpr double kSumsPerCall = 0x1p27;

// Returns the end of the block that starts at from. Whenever from < n the block holds at least one
// point, so the caller's loop always advances; with from == n it returns from.
py::ssize_t block_end(const double* theta, py::ssize_t from, py::ssize_t n, std::int32_t lmax) {
  // The number of (l, m) pairs with 0 <= m <= l <= lmax, computed in double so that a large lmax
  // cannot overflow int32. For lmax = 1023 it is 1024 * 1025 / 2 = 524800, so 255 new angles fit
  // under 2^27 = 134217728 and the 256th ends the block.
  const double per_angle = (static_cast<double>(lmax) + 1) * (static_cast<double>(lmax) + 2) / 2;
  double sums = 0;
  py::ssize_t end = from;
  while (end < n && end - from < kPointsPerCall) {
    // Only the neighbour before is compared: a run of equal angles is charged once, but an angle
    // that comes back after a different one is charged again. Points ordered by theta therefore
    // give the longest blocks.
    if (end == from || theta[end] != theta[end - 1]) {
      // From lmax = 16383 on, a single angle exceeds the budget; end > from still lets the first
      // one in, since an empty block would loop for ever.
      if (sums + per_angle > kSumsPerCall && end > from) break;
      sums += per_angle;
    }
    ++end;
  }
  return end;
}

using sphgrid_python::check_signals;
using sphgrid_python::raise_for;

// Takes the begin call's error as well, because that call runs without the GIL and a Python
// exception can be raised only once the GIL is held again.
void run_steps(sphgrid::SpinTransform& transform, std::error_code error) {
  sphgrid_python::run_steps(transform, error, sphgrid::spin_done, sphgrid::spin_step);
}

// The initialiser is positional and all three values have the same type, so a changed field order
// in TransformOptions would compile and silently swap them.
sphgrid::TransformOptions options_of(std::int32_t lmax, std::int32_t mmax, std::int32_t workers) {
  return {lmax, mmax, workers};
}

// Each factor is widened before the product, which would overflow int32 from N = 46341 on.
std::size_t cells(const sphgrid::SamplingGrid& grid) {
  return static_cast<std::size_t>(grid.N) * static_cast<std::size_t>(grid.N);
}

// The pair form: E, B (each count long) -> Q, U into out (2, N, N).
void spin_synthesise(const ComplexIn& e, const ComplexIn& b, std::int32_t B, std::int32_t spin, std::int32_t lmax,
                     std::int32_t mmax, std::int32_t workers, py::array_t<double, py::array::c_style>& out) {
  const sphgrid::SamplingGrid grid = sphgrid::make_sampling_grid(B);
  const std::size_t n = cells(grid);
  // Checked before q + n is formed: the two maps lie one after the other in out, n values each.
  if (out.size() != static_cast<py::ssize_t>(2 * n)) throw py::value_error("out has the wrong size");
  double* q = out.mutable_data();
  sphgrid::SpinTransform transform;
  std::error_code error;
  {
    py::gil_scoped_release unlocked;
    error = sphgrid::begin_spin_synthesis(transform, grid, spin, options_of(lmax, mmax, workers), e.data(), b.data(),
                                          static_cast<std::size_t>(e.size()), q, q + n, n);
  }
  run_steps(transform, error);
}

void spin_analyse(const RealIn& values, std::int32_t spin, std::int32_t lmax, std::int32_t mmax, std::int32_t workers,
                  py::array_t<Complex, py::array::c_style>& out) {
  // The leading axis is the pair, so the grid's side is shape(1): values of shape (2, 8, 8) give B
  // = 4.
  const auto B = static_cast<std::int32_t>(values.shape(1) / 2);
  const sphgrid::SamplingGrid grid = sphgrid::make_sampling_grid(B);
  const std::size_t n = cells(grid);
  // out holds both coefficient sets end to end, so half its size is the length of each and e +
  // count starts the second.
  const auto count = static_cast<std::size_t>(out.size() / 2);
  Complex* e = out.mutable_data();
  sphgrid::SpinTransform transform;
  std::error_code error;
  {
    py::gil_scoped_release unlocked;
    error = sphgrid::begin_spin_analysis(transform, grid, spin, options_of(lmax, mmax, workers), values.data(),
                                         values.data() + n, n, e, e + count, count);
  }
  run_steps(transform, error);
}

// One complex array each way instead of a pair, so nothing is split in halves and the full sizes
// go to the library.
void complex_spin_synthesise(const ComplexIn& alm, std::int32_t B, std::int32_t spin, std::int32_t lmax,
                             std::int32_t mmax, std::int32_t workers, py::array_t<Complex, py::array::c_style>& out) {
  const sphgrid::SamplingGrid grid = sphgrid::make_sampling_grid(B);
  sphgrid::SpinTransform transform;
  std::error_code error;
  {
    py::gil_scoped_release unlocked;
    error = sphgrid::begin_complex_spin_synthesis(transform, grid, spin, options_of(lmax, mmax, workers), alm.data(),
                                                  static_cast<std::size_t>(alm.size()), out.mutable_data(),
                                                  static_cast<std::size_t>(out.size()));
  }
  run_steps(transform, error);
}

void complex_spin_analyse(const ComplexIn& values, std::int32_t spin, std::int32_t lmax, std::int32_t mmax,
                          std::int32_t workers, py::array_t<Complex, py::array::c_style>& out) {
  // No pair axis here, so the side is shape(0), unlike in spin_analyse.
  const auto B = static_cast<std::int32_t>(values.shape(0) / 2);
  const sphgrid::SamplingGrid grid = sphgrid::make_sampling_grid(B);
  sphgrid::SpinTransform transform;
  std::error_code error;
  {
    py::gil_scoped_release unlocked;
    error = sphgrid::begin_complex_spin_analysis(transform, grid, spin, options_of(lmax, mmax, workers),
                                                 values.data(), static_cast<std::size_t>(values.size()),
                                                 out.mutable_data(), static_cast<std::size_t>(out.size()));
  }
  run_steps(transform, error);
}

// Starts from one scalar coefficient array and takes no spin; the two components fill the halves
// of out as the pair form does.
void gradient(const ComplexIn& alm, std::int32_t B, std::int32_t lmax, std::int32_t mmax, std::int32_t workers,
              py::array_t<double, py::array::c_style>& out) {
  const sphgrid::SamplingGrid grid = sphgrid::make_sampling_grid(B);
  const std::size_t n = cells(grid);
  if (out.size() != static_cast<py::ssize_t>(2 * n)) throw py::value_error("out has the wrong size");
  double* d_theta = out.mutable_data();
  sphgrid::SpinTransform transform;
  std::error_code error;
  {
    py::gil_scoped_release unlocked;
    error = sphgrid::begin_gradient(transform, grid, options_of(lmax, mmax, workers), alm.data(),
                                    static_cast<std::size_t>(alm.size()), d_theta, d_theta + n, n);
  }
  run_steps(transform, error);
}

// kind: 0 values (spin 0), 1 a spin pair, 2 the gradient. out: (n,) for
// kind 0, (2, n) otherwise.
void synthesise_at(const ComplexIn& e, const ComplexIn& b, const RealIn& theta, const RealIn& phi, int kind,
                   std::int32_t spin, std::int32_t lmax, std::int32_t mmax, std::int32_t workers,
                   py::array_t<double, py::array::c_style>& out) {
  const py::ssize_t n = theta.size();
  // Every block below offsets into these arrays by done, so their sizes must agree before the
  // first one.
  if (phi.size() != n || out.size() != (kind == 0 ? n : 2 * n)) throw py::value_error("theta, phi and out differ in size");
  const sphgrid::TransformOptions options = options_of(lmax, mmax, workers);
  double* first = out.mutable_data();
  double* second = kind == 0 ? nullptr : first + n;
  const auto count = static_cast<std::size_t>(e.size());
  py::ssize_t done = 0;
  // The body runs once even for n = 0, with an empty block, so an error the library reports for
  // the other arguments is still raised.
  do {
    const py::ssize_t part = block_end(theta.data(), done, n, lmax) - done;
    const auto size = static_cast<std::size_t>(part);
    std::error_code error;
    {
      py::gil_scoped_release unlocked;
      // Only the points and outputs move on with done; each block gets the whole coefficient
      // arrays.
      const double* t = theta.data() + done;
      const double* p = phi.data() + done;
      if (kind == 2) {
        error = sphgrid::gradient_at(options, e.data(), count, t, p, size, first + done, second + done, size);
      } else {
        // Kinds 0 and 1 share this call and differ in second, which stays null for kind 0 and must
        // not be offset.
        error = sphgrid::synthesise_at(spin, options, e.data(), b.data(), count, t, p, size, first + done,
                                       second ? second + done : nullptr, size);
      }
    }
    raise_for(error);
    // An exception here or above leaves the blocks already computed in out.
    check_signals();
    done += part;
  } while (done < n);
}

}  // namespace

// Called by the module's init through a declaration of its own, so it must stay outside the
// unnamed namespace. No argument names are given, so Python can pass arguments by position only.
// out must arrive with the exact dtype and C-contiguous: pybind11 would otherwise convert it, and
// the results would land in a temporary copy.
void add_spin_bindings(py::module_& module) {
  module.def("_spin_synthesise", &spin_synthesise);
  module.def("_spin_analyse", &spin_analyse);
  module.def("_complex_spin_synthesise", &complex_spin_synthesise);
  module.def("_complex_spin_analyse", &complex_spin_analyse);
  module.def("_gradient", &gradient);
  module.def("_synthesise_at", &synthesise_at);
  module.def("_spin_limits", [] { return py::make_tuple(sphgrid::kMaxSpinWorkers, sphgrid::kMaxTransformBandLimit); });
}
