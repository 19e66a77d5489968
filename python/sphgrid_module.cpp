// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The sphgrid Python module: the grid as numpy arrays, the tool's file and
// the checked reader, all from the C++ libraries (no second implementation).
// Long calls release the GIL and go a block at a time, so Ctrl-C and a
// progress callable are heard between blocks.
#include <cstdint>
#include <filesystem>
#include <string>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl/filesystem.h>

#include "sphgrid/grid/grid.h"
#include "sphgrid/gridfile/gridfile.h"

namespace py = pybind11;

namespace {

using Array = py::array_t<double>;

// The grid for B, or ValueError in the tool's words for any integer out of
// range, however large.
sphgrid::SamplingGrid grid_for(const py::int_& B) {
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(B.ptr(), &overflow);
  if (value == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (overflow != 0 || !sphgrid::is_valid_grid_parameter(value)) {
    throw py::value_error(sphgrid::grid_parameter_message(py::str(static_cast<const py::handle&>(B)).cast<std::string>().c_str()));
  }
  return sphgrid::make_sampling_grid(static_cast<std::int32_t>(value));
}

py::ssize_t side(const sphgrid::SamplingGrid& grid) { return grid.N; }

// angle(grid, k) for k < N: the rows' polar angles or the columns' azimuths.
Array angles_of(const py::int_& B, double (*angle)(const sphgrid::SamplingGrid&, std::int32_t)) {
  const sphgrid::SamplingGrid grid = grid_for(B);
  Array angles(side(grid));
  double* out = angles.mutable_data();
  for (std::int32_t k = 0; k < grid.N; ++k) out[k] = angle(grid, k);
  return angles;
}

Array polar_angles(const py::int_& B) { return angles_of(B, sphgrid::polar_angle); }

Array azimuths(const py::int_& B) { return angles_of(B, sphgrid::azimuth); }

Array points(const py::int_& B) {
  const sphgrid::SamplingGrid grid = grid_for(B);
  Array xyz({side(grid), side(grid), py::ssize_t{3}});
  double* out = xyz.mutable_data();
  py::gil_scoped_release unlocked;
  std::vector<sphgrid::ColumnFactors> columns(static_cast<std::size_t>(grid.N));
  for (std::int32_t j = 0; j < grid.N; ++j) columns[static_cast<std::size_t>(j)] = sphgrid::column_factors(grid, j);
  for (std::int32_t i = 0; i < grid.N; ++i) {
    const sphgrid::RowFactors row = sphgrid::row_factors(grid, i);
    for (const sphgrid::ColumnFactors& column : columns) {
      const sphgrid::GridPoint point = sphgrid::point_from_factors(row, column);
      *out++ = point.x;
      *out++ = point.y;
      *out++ = point.z;
    }
  }
  return xyz;
}

Array quadrature_weights(const py::int_& B) {
  const sphgrid::SamplingGrid grid = grid_for(B);
  Array weights(side(grid));
  double* out = weights.mutable_data();
  py::gil_scoped_release unlocked;
  (void)sphgrid::quadrature_weights(grid, out, static_cast<std::size_t>(grid.N));
  return weights;
}

// OSError(errno, strerror, filename): Python picks the subclass
// (FileNotFoundError, PermissionError, ...). The file name is decoded as
// os.fsdecode does, so any path the system takes comes back unchanged.
[[noreturn]] void raise_os_error(const std::error_code& error, const std::filesystem::path& path) {
  py::object filename = py::reinterpret_steal<py::object>(PyUnicode_DecodeFSDefault(path.c_str()));
  if (!filename) throw py::error_already_set();
  PyErr_SetObject(PyExc_OSError, py::make_tuple(error.value(), error.message(), filename).ptr());
  throw py::error_already_set();
}

// Between steps: a pending signal (Ctrl-C) raises, and progress hears how far.
void between_steps(const py::object& progress, std::uint64_t done, std::uint64_t total) {
  if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  if (!progress.is_none()) progress(done, total);
}

void write_grid_file(const py::int_& B, const std::filesystem::path& path, const py::object& progress) {
  const sphgrid::SamplingGrid grid = grid_for(B);
  // An exception below drops the save, which abandons it: the old file stays.
  sphgrid::GridFileSave save;
  sphgrid::SaveResult result;
  {
    py::gil_scoped_release unlocked;
    result = sphgrid::begin_save(save, path.c_str(), grid);
  }
  sphgrid::WriteProgress written;
  while (!result.error) {
    {
      py::gil_scoped_release unlocked;
      result = sphgrid::save_step(save, written);
    }
    if (result.error) break;
    between_steps(progress, written.done, written.total);
    if (written.done == written.total) break;
  }
  if (!result.error) {
    py::gil_scoped_release unlocked;
    result = sphgrid::finish_save(save);
  }
  if (result.error == std::errc::not_enough_memory) throw std::bad_alloc();
  if (result.error) raise_os_error(result.error, path);
}

[[noreturn]] void raise_read_failure(const sphgrid::ReadResult& result, const std::filesystem::path& path) {
  if (result.line == 0) raise_os_error(result.error, path);
  throw py::value_error(sphgrid::read_failure_message(result, path.c_str()));
}

// A vector handed to numpy without a copy: the array owns it.
Array array_from(std::vector<double>&& values, std::vector<py::ssize_t> shape) {
  auto* owned = new std::vector<double>(std::move(values));
  py::capsule free_when_done(owned, [](void* vector) { delete static_cast<std::vector<double>*>(vector); });
  return Array(shape, owned->data(), free_when_done);
}

py::tuple read_grid_file(const std::filesystem::path& path, const py::object& progress) {
  sphgrid::GridFileReader reader;  // closes the file on every way out
  sphgrid::ReadResult result;
  {
    py::gil_scoped_release unlocked;
    result = sphgrid::open_grid_file_reader(path.c_str(), reader);
  }
  if (result.error) raise_read_failure(result, path);
  const auto N = static_cast<std::size_t>(sphgrid::grid_file_side(reader));
  const std::size_t cells = N * N;
  std::vector<double> points;
  std::vector<double> angles;
  // Arrays for all of N only where the file's size can hold them; a pipe's,
  // or a lying header's, grow as the lines arrive.
  sphgrid::ReadProgress read;
  std::size_t room = sphgrid::file_can_hold_side(reader) ? cells : std::min<std::size_t>(cells, 1 << 16);
  while (!sphgrid::grid_file_read(reader)) {
    const std::size_t before = read.done;
    {
      py::gil_scoped_release unlocked;
      if (points.size() < 3 * room) {
        points.resize(3 * room);
        angles.resize(room);
      }
      result = sphgrid::read_grid_file_step(reader, points.data(), points.size(), angles.data(), angles.size(), read);
    }
    if (result.error) raise_read_failure(result, path);
    if (read.done == before && room < cells) room = std::min(cells, 2 * room);
    between_steps(progress, read.done, read.total);
  }
  points.resize(3 * cells);
  angles.resize(cells);
  const auto side_length = static_cast<py::ssize_t>(N);
  return py::make_tuple(array_from(std::move(points), {side_length, side_length, 3}),
                        array_from(std::move(angles), {side_length, side_length}));
}

// The docstrings are numpydoc, so help(sphgrid) and IDEs read them as a manual.
// The sections every B-taking function shares are spliced in as literals.
#define SPHGRID_DOC_B_PARAMETER "Parameters\n----------\nB : int\n    Band limit, 0 <= B <= MAX_B.\n"
#define SPHGRID_DOC_B_RAISES "Raises\n------\nValueError\n    If B is not an integer from 0 to MAX_B.\n"
constexpr const char* kPolarAnglesDoc = R"(Polar angles of the grid's rows.

Parameters
----------
B : int
    Band limit, 0 <= B <= MAX_B. The grid has N = 2B rows and N columns.

Returns
-------
numpy.ndarray
    float64, shape (N,): theta(i) = (2i + 1) * 3.14159265358979 / (4B), the very doubles the
    grid file prints (rounded to six decimals there).

)" SPHGRID_DOC_B_RAISES R"(
Examples
--------
>>> sphgrid.polar_angles(2)
array([0.39269908, 1.17809725, 1.96349541, 2.74889357])
)";

constexpr const char* kAzimuthsDoc = R"(Azimuths of the grid's columns.

)" SPHGRID_DOC_B_PARAMETER R"(
Returns
-------
numpy.ndarray
    float64, shape (N,): phi(j) = j * 2pi / N for j < N = 2B, as the grid file computes them.

)" SPHGRID_DOC_B_RAISES R"(
Examples
--------
>>> sphgrid.azimuths(2)
array([0.        , 1.57079633, 3.14159265, 4.71238898])
)";

constexpr const char* kPointsDoc = R"(The grid's points on the unit sphere.

)" SPHGRID_DOC_B_PARAMETER R"(
Returns
-------
numpy.ndarray
    float64, shape (N, N, 3) with N = 2B: points[i, j] = (cos phi sin theta, sin phi sin theta,
    cos theta) of row i and column j, the full doubles that the file rounds to six decimals.

)" SPHGRID_DOC_B_RAISES R"(
Examples
--------
>>> sphgrid.points(16).shape
(32, 32, 3)
)";

constexpr const char* kWeightsDoc = R"(Quadrature weights of the rows (Fejer's first rule).

With them, sum over i of w[i] g(theta(i)) equals the integral of g(theta) sin(theta) over
[0, pi] for every polynomial g in cos(theta) of degree below 2B, and the sum over all cells
of w[i] (pi / B) f[i, j] integrates f over the sphere: exactly for every spherical harmonic of
degree below the band limit B. The nodes are the exact angles (2i + 1) pi / (4B);
w(i) = (2/B) sin theta(i) sum over k < B of sin((2k + 1) theta(i)) / (2k + 1), computed in
O(B log B) and within about one ulp (under 0.2 s at B = MAX_B).

)" SPHGRID_DOC_B_PARAMETER R"(
Returns
-------
numpy.ndarray
    float64, shape (N,) with N = 2B, symmetric about the equator, summing to 2.

)" SPHGRID_DOC_B_RAISES R"(
Examples
--------
Integrate z**2 over the sphere (4 pi / 3):

>>> B = 16
>>> w = sphgrid.quadrature_weights(B)
>>> z = sphgrid.points(B)[..., 2]
>>> float(np.sum(w[:, None] * (np.pi / B) * z**2))  # doctest: +ELLIPSIS
4.18879020478...
)";

constexpr const char* kWriteDoc = R"(Write the grid file for B at path, byte for byte as the sphgrid tool does.

The file replaces path whole or not at all, as the tool's output does. No angle table is
made, so the writer needs a few MiB for any B. Long writes release the GIL and go a block
at a time: Ctrl-C (KeyboardInterrupt) stops between blocks, keeps the old file and leaves
nothing beside it.

)" SPHGRID_DOC_B_PARAMETER R"(path : str, bytes or os.PathLike
    Where to write.
progress : callable, optional
    Called as progress(done, total) with byte counts between blocks; total is the file's
    exact size.

)" SPHGRID_DOC_B_RAISES R"(OSError
    If the file cannot be written; errno, strerror and filename are set.

Examples
--------
>>> sphgrid.write_grid_file(4, "grid4.txt")
>>> open("grid4.txt").read().splitlines()[:2]
['1', '8']
)";

constexpr const char* kReadDoc = R"(Read and check a grid file.

Parameters
----------
path : str, bytes or os.PathLike
    A grid file, or a pipe that gives one.
progress : callable, optional
    Called as progress(done, total) in bytes between blocks; total is 0 for a pipe.

Returns
-------
points : numpy.ndarray
    float64, shape (N, N, 3): the file's six-decimal x, y, z of each cell.
angles : numpy.ndarray
    float64, shape (N, N): the file's polar angle of each cell.

Raises
------
ValueError
    If the file is malformed: the message names the line at fault and what was expected.
    A header that claims more than the file holds costs no memory beyond what it brings.
OSError
    If the file cannot be read; errno, strerror and filename are set.

Examples
--------
>>> points, angles = sphgrid.read_grid_file("grid4.txt")
>>> points.shape, angles.shape
((8, 8, 3), (8, 8))
)";

}  // namespace

PYBIND11_MODULE(_sphgrid, module) {
  // numpy and pybind11's numpy glue are set up here, under the import lock,
  // so that first calls from many threads at once cannot deadlock.
  try {
    py::module_::import("numpy");
  } catch (py::error_already_set& missing) {
    // Another interpreter than the one it was built for, or one without numpy.
    const std::string executable = py::module_::import("sys").attr("executable").cast<std::string>();
    throw py::import_error("sphgrid needs numpy, which " + executable + " cannot import: " + missing.what());
  }
  Array warm_up(0);
  module.doc() = "The compiled core of the sphgrid package.";
  module.attr("__version__") = SPHGRID_VERSION;
  module.attr("MAX_B") = sphgrid::kMaxGridParameter;
  module.def("polar_angles", &polar_angles, py::arg("B"), kPolarAnglesDoc);
  module.def("azimuths", &azimuths, py::arg("B"), kAzimuthsDoc);
  module.def("points", &points, py::arg("B"), kPointsDoc);
  module.def("quadrature_weights", &quadrature_weights, py::arg("B"), kWeightsDoc);
  module.def("write_grid_file", &write_grid_file, py::arg("B"), py::arg("path"), py::arg("progress") = py::none(),
             kWriteDoc);
  module.def("read_grid_file", &read_grid_file, py::arg("path"), py::arg("progress") = py::none(), kReadDoc);
  void add_transform_bindings(py::module_&); add_transform_bindings(module);  // analyse, synthesise
}
