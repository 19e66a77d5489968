// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The sphgrid Python module: the grid as numpy arrays, the tool's file and
// the checked reader, all from the C++ libraries (no second implementation).
// Long calls release the GIL.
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

// The grid for B, or ValueError in the tool's words.
sphgrid::SamplingGrid grid_for(long long B) {
  if (!sphgrid::is_valid_grid_parameter(B)) throw py::value_error(sphgrid::grid_parameter_message(std::to_string(B).c_str()));
  return sphgrid::make_sampling_grid(static_cast<std::int32_t>(B));
}

py::ssize_t side(const sphgrid::SamplingGrid& grid) { return grid.N; }

// theta(i) of every row, or phi(j) of every column.
Array angles_of(long long B, bool rows) {
  const sphgrid::SamplingGrid grid = grid_for(B);
  Array angles(side(grid));
  double* out = angles.mutable_data();
  for (std::int32_t k = 0; k < grid.N; ++k) out[k] = rows ? sphgrid::polar_angle(grid, k) : sphgrid::azimuth(grid, k);
  return angles;
}

Array polar_angles(long long B) { return angles_of(B, true); }

Array azimuths(long long B) { return angles_of(B, false); }

Array points(long long B) {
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

Array quadrature_weights(long long B) {
  const sphgrid::SamplingGrid grid = grid_for(B);
  Array weights(side(grid));
  double* out = weights.mutable_data();
  py::gil_scoped_release unlocked;
  sphgrid::quadrature_weights(grid, out);
  return weights;
}

void write_grid_file(long long B, const std::filesystem::path& path) {
  const sphgrid::SamplingGrid grid = grid_for(B);
  sphgrid::AngleTable table;
  if (!sphgrid::create_angle_table(grid, &table)) {
    throw py::error_already_set((PyErr_SetString(PyExc_MemoryError,
        ("cannot allocate the angle table (" + std::to_string(sphgrid::angle_table_bytes(grid)) + " bytes)").c_str()),
        py::error_already_set()));
  }
  sphgrid::SaveOutcome outcome;
  {
    py::gil_scoped_release unlocked;
    outcome = sphgrid::save_grid_file(path.c_str(), grid, table);
  }
  sphgrid::release_angle_table(&table);
  if (outcome.step != sphgrid::SaveStep::done) {
    const std::string message = sphgrid::save_failure_message(outcome, path.c_str());
    PyErr_SetObject(PyExc_OSError, py::make_tuple(outcome.error, message).ptr());
    throw py::error_already_set();
  }
}

[[noreturn]] void raise_read_failure(const sphgrid::ReadFailure& failure, const std::filesystem::path& path) {
  const std::string message = sphgrid::read_failure_message(failure, path.c_str());
  if (failure.line == 0) {
    PyErr_SetObject(PyExc_OSError, py::make_tuple(failure.error, message, path.string()).ptr());
    throw py::error_already_set();
  }
  throw py::value_error(message);
}

py::tuple read_grid_file(const std::filesystem::path& path) {
  sphgrid::GridFileReader reader;
  sphgrid::ReadFailure failure;
  bool opened;
  {
    py::gil_scoped_release unlocked;
    opened = sphgrid::open_grid_file_reader(path.c_str(), &reader, &failure);
  }
  if (!opened) {
    sphgrid::close_grid_file_reader(&reader);
    raise_read_failure(failure, path);
  }
  const py::ssize_t N = reader.N;
  Array xyz({N, N, py::ssize_t{3}});
  Array angles({N, N});
  double* points_out = xyz.mutable_data();
  double* angles_out = angles.mutable_data();
  bool read;
  {
    py::gil_scoped_release unlocked;
    read = sphgrid::read_grid_file_body(reader, points_out, angles_out, &failure);
    sphgrid::close_grid_file_reader(&reader);
  }
  if (!read) raise_read_failure(failure, path);
  return py::make_tuple(xyz, angles);
}

}  // namespace

PYBIND11_MODULE(sphgrid, module) {
  module.doc() =
      "The regular latitude-longitude sampling grid of the unit sphere: N = 2B rows of polar angles\n"
      "theta(i) = (2i + 1) pi / (4B) and N columns of azimuths phi(j) = j 2 pi / N, as the sphgrid tool\n"
      "computes and writes them. Valid B: 0 to 23170.";
  module.attr("MAX_B") = sphgrid::kMaxGridParameter;
  module.def("polar_angles", &polar_angles, py::arg("B"),
             "theta(i) for the N rows, float64, exactly the doubles the file prints.");
  module.def("azimuths", &azimuths, py::arg("B"), "phi(j) for the N columns, float64, exactly as the file's.");
  module.def("points", &points, py::arg("B"),
             "The points as a float64 array of shape (N, N, 3): points[i, j] = (x, y, z) of cell (i, j).");
  module.def("quadrature_weights", &quadrature_weights, py::arg("B"),
             "Row weights w(i): sum_i w(i) g(theta(i)) is the integral of g(theta) sin(theta) over [0, pi]\n"
             "for every polynomial g in cos(theta) of degree below 2B; sum over cells of\n"
             "w(i) (pi / B) f(i, j) integrates f over the sphere.");
  module.def("write_grid_file", &write_grid_file, py::arg("B"), py::arg("path"),
             "Writes the tool's file for B at path, replacing it as the tool does (whole or not at all).\n"
             "Raises ValueError for B out of range and OSError when the file cannot be written.");
  module.def("read_grid_file", &read_grid_file, py::arg("path"),
             "Reads and checks a grid file; returns (points, angles) of shapes (N, N, 3) and (N, N).\n"
             "Raises ValueError naming the line at fault for a malformed file, OSError if it cannot be read.");
}
