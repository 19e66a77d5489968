// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The compiled core of the sphgrid package: the grid as numpy arrays, the
// tool's file and the checked reader, all from the C++ libraries (no second
// implementation). The package's Python functions (sphgrid/__init__.py)
// give the signatures and the manual. Long calls release the GIL and go a
// block at a time, so Ctrl-C and a progress callable are heard between
// blocks. Arrays are numpy's own, allocated by numpy and written once.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <unistd.h>

#include "file_object_input.h"
#include "gil_free_slice.h"
#include "call_errors.h"
#include "collected_stream.h"
#include "file_object_output.h"
#include "integer_argument.h"
#include "grid/errno_code.h"
#include "grid/huge_pages.h"
#include "sphgrid/grid/grid.h"
#include "sphgrid/gridfile/gridfile.h"

namespace py = pybind11;

namespace {

using Array = py::array_t<double>;

// The type of a malformed file's failure, raised as FormatFault(lineno,
// message, expected, found); the package turns it into GridFileError. Set
// at import.
PyObject* format_fault_type = nullptr;

using sphgrid_python::check_signals;
using sphgrid_python::raise_memory_error;

// The grid for B, taken as operator.index takes it (TypeError for a float or
// a str), then ValueError in the tool's words for any integer out of range.
sphgrid::SamplingGrid grid_for(const py::handle& B) {
  std::int32_t value = 0;
  if (!sphgrid_python::integer_in(B, 0, sphgrid::kMaxGridParameter, &value)) {
    const auto index = py::reinterpret_steal<py::object>(PyNumber_Index(B.ptr()));
    throw py::value_error(sphgrid::grid_parameter_message(py::str(index).cast<std::string>().c_str()));
  }
  return sphgrid::make_sampling_grid(value);
}

// A path as the system takes it, as open() converts one: str (encoded as
// os.fsencode does), bytes or os.PathLike; ValueError for a NUL byte.
std::string path_bytes(const py::handle& path) {
  PyObject* converted = nullptr;
  if (PyUnicode_FSConverter(path.ptr(), &converted) == 0) throw py::error_already_set();
  const auto bytes = py::reinterpret_steal<py::bytes>(converted);
  return bytes.cast<std::string>();
}

py::ssize_t side(const sphgrid::SamplingGrid& grid) { return grid.N; }

// angle(grid, k) for k < N: the rows' polar angles or the columns' azimuths.
Array angles_of(const py::handle& B, double (*angle)(const sphgrid::SamplingGrid&, std::int32_t)) {
  const sphgrid::SamplingGrid grid = grid_for(B);
  Array angles(side(grid));
  double* out = angles.mutable_data();
  for (std::int32_t k = 0; k < grid.N; ++k) out[k] = angle(grid, k);
  return angles;
}

Array polar_angles(const py::handle& B) { return angles_of(B, sphgrid::polar_angle); }

Array azimuths(const py::handle& B) { return angles_of(B, sphgrid::azimuth); }

// Rows of about 1 MiB of output at a time, in slices without the GIL with
// signals checked between.
Array points(const py::handle& B) {
  const sphgrid::SamplingGrid grid = grid_for(B);
  Array xyz({side(grid), side(grid), py::ssize_t{3}});
  double* out = xyz.mutable_data();
  std::vector<sphgrid::ColumnFactors> columns(static_cast<std::size_t>(grid.N));
  for (std::int32_t j = 0; j < grid.N; ++j) columns[static_cast<std::size_t>(j)] = sphgrid::column_factors(grid, j);
  const std::int32_t rows_per_block = std::max<std::int32_t>(1, (1 << 20) / (24 * std::max(grid.N, 1)));
  for (std::int32_t first = 0; first < grid.N;) {
    {
      py::gil_scoped_release unlocked;
      const sphgrid_python::GilFreeSlice slice;
      do {
        for (std::int32_t i = first; i < std::min(grid.N, first + rows_per_block); ++i) {
          const sphgrid::RowFactors row = sphgrid::row_factors(grid, i);
          for (const sphgrid::ColumnFactors& column : columns) {
            const sphgrid::GridPoint point = sphgrid::point_from_factors(row, column);
            *out++ = point.x;
            *out++ = point.y;
            *out++ = point.z;
          }
        }
        first += rows_per_block;
      } while (first < grid.N && !sphgrid_python::slice_over(slice));
    }
    check_signals();
  }
  return xyz;
}

Array quadrature_weights(const py::handle& B) {
  const sphgrid::SamplingGrid grid = grid_for(B);
  Array weights(side(grid));
  double* out = weights.mutable_data();
  std::error_code error;
  {
    py::gil_scoped_release unlocked;
    error = sphgrid::quadrature_weights(grid, out, static_cast<std::size_t>(grid.N));
  }
  if (error == std::errc::not_enough_memory) raise_memory_error();
  if (error) throw std::runtime_error(error.message());
  return weights;
}

// OSError(errno, strerror[, filename]): Python picks the subclass
// (FileNotFoundError, PermissionError, ...). The file name is decoded as
// os.fsdecode does, so any path the system takes comes back unchanged.
// The errno a Python caller tests: the system's own, or the standard
// condition that one of the project's errors stands for (EAGAIN for a lock).
int errno_of(const std::error_code& error) {
  if (error.category() == sphgrid::error_category()) return error.default_error_condition().value();
  return error.value();
}

[[noreturn]] void raise_os_error(const std::error_code& error, const std::string* path) {
  if (error == std::errc::not_enough_memory) raise_memory_error();
  py::tuple arguments = py::make_tuple(errno_of(error), error.message());
  if (path != nullptr) {
    auto filename = py::reinterpret_steal<py::object>(PyUnicode_DecodeFSDefaultAndSize(
        path->data(), static_cast<py::ssize_t>(path->size())));
    if (!filename) throw py::error_already_set();
    arguments = py::make_tuple(errno_of(error), error.message(), filename);
  }
  PyErr_SetObject(PyExc_OSError, arguments.ptr());
  throw py::error_already_set();
}

// Between steps: a pending signal (Ctrl-C) raises, and progress hears how far.
void between_steps(const py::object& progress, std::uint64_t done, std::uint64_t total) {
  check_signals();
  if (!progress.is_none()) progress(done, total);
}

// An open that a signal interrupted is retried once the signal's Python
// handler has run, unless that handler raised (PEP 475).
template <class Open>
auto retried_on_signal(Open open) {
  for (;;) {
    auto result = [&] {
      py::gil_scoped_release unlocked;
      return open();
    }();
    if (result.error != std::errc::interrupted) return result;
    check_signals();
  }
}

// The bytes a writer's steps left in collected, handed on with the GIL
// held: through compressor (zlib's compressobj) when there is one, then to
// the file object's write or to the descriptor. A descriptor's write that a
// signal interrupted goes on once the signal's handler has run (PEP 475).
struct GridFileOutput {
  py::object write = py::none();  // the file object's bound write, or None
  int descriptor = -1;     // otherwise, the output file's
  const std::string* path = nullptr;
  py::object compressor = py::none();  // or a zlib compressobj
  std::uint64_t taken = 0;  // bytes the file object took
  bool none_takes_all = false;  // write() returning None took everything
  sphgrid::OutputFile* file = nullptr;  // the path's output, told what reached it
};

void write_to_descriptor(GridFileOutput& output, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t wrote = 0;
    int failure = 0;
    {
      py::gil_scoped_release unlocked;
      wrote = ::write(output.descriptor, data, size);
      failure = errno;
    }
    if (wrote < 0) {
      if (failure == EINTR) {
        check_signals();
        continue;
      }
      raise_os_error(sphgrid::detail::errno_code(failure), output.path);
    }
    data += wrote;
    size -= static_cast<std::size_t>(wrote);
    // A signal that cut the write short is heard before the next write,
    // which could wait for ever (a pipe's reader that has stopped).
    if (size > 0) check_signals();
  }
}

void hand_on(GridFileOutput& output, const py::bytes& data) {
  if (output.write.is_none()) {
    write_to_descriptor(output, PyBytes_AS_STRING(data.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(data.ptr())));
  } else if (PyBytes_GET_SIZE(data.ptr()) != 0) {
    sphgrid_python::write_to_file_object(output.write, data, output.none_takes_all, output.taken);
  }
}

void hand_on_collected(GridFileOutput& output, sphgrid_python::CollectedStream& collected) {
  if (collected.bytes.empty()) return;
  if (output.write.is_none() && output.compressor.is_none()) {
    // Straight from the collected bytes, which nothing else holds.
    write_to_descriptor(output, collected.bytes.data(), collected.bytes.size());
    collected.bytes.clear();
    return;
  }
  py::bytes data(collected.bytes.data(), static_cast<py::ssize_t>(collected.bytes.size()));
  collected.bytes.clear();
  if (!output.compressor.is_none()) data = output.compressor.attr("compress")(data);
  hand_on(output, data);
}

// What a slice of steps without the GIL ended with: the writer's error
// (memory), or the errno of a write to the descriptor (EINTR: a signal to
// hear, the unwritten rest left in collected).
struct SliceEnd {
  std::error_code step_error;
  int write_errno = 0;
};

// Writes collected's bytes to the descriptor without the GIL; what a signal
// or a failure leaves unwritten stays in collected. A short write (a signal
// that cut it, a pipe's) ends as EINTR does, so that the signal is heard
// before a write that could wait for ever.
int drain_to_descriptor(int descriptor, std::vector<char>& bytes) noexcept {
  const ssize_t wrote = ::write(descriptor, bytes.data(), bytes.size());
  if (wrote < 0) return errno;
  bytes.erase(bytes.begin(), bytes.begin() + wrote);
  return bytes.empty() ? 0 : EINTR;
}

// The writer's steps straight to a path's descriptor, for one slice without
// the GIL, or until the writer is done or something is to be told.
SliceEnd steps_to_descriptor(sphgrid::GridFileWriter& writer, sphgrid::WriteProgress& written,
                             sphgrid_python::CollectedStream& collected, GridFileOutput& output) {
  SliceEnd end;
  py::gil_scoped_release unlocked;
  const sphgrid_python::GilFreeSlice slice;
  do {
    end.step_error = sphgrid::grid_file_writer_step(writer, written);
    if (end.step_error) break;
    end.write_errno = drain_to_descriptor(output.descriptor, collected.bytes);
    if (end.write_errno != 0) break;
    if (output.file != nullptr) sphgrid::note_output_written(*output.file, written.done);
  } while (!sphgrid::grid_file_writer_done(writer) && !sphgrid_python::slice_over(slice));
  return end;
}

// The writer's steps into output, then its end: everything is handed on
// when this returns; progress hears how far between slices of steps.
void write_all_steps(const sphgrid::SamplingGrid& grid, GridFileOutput& output, const py::object& progress) {
  sphgrid_python::CollectedStream collected;
  if (!sphgrid_python::open_collected_stream(collected)) raise_os_error(sphgrid::detail::last_errno_code(), nullptr);
  sphgrid_python::CollectedStreamCloser closer{collected};
  sphgrid::GridFileWriter writer;
  sphgrid::WriteProgress written;
  std::error_code error = sphgrid::begin_grid_file_writer(writer, collected.stream, grid, written);
  if (error) raise_os_error(error, nullptr);
  const bool straight = output.write.is_none() && output.compressor.is_none();
  while (!sphgrid::grid_file_writer_done(writer)) {
    if (straight) {
      const SliceEnd end = steps_to_descriptor(writer, written, collected, output);
      if (end.step_error) raise_os_error(end.step_error, nullptr);
      if (end.write_errno != 0 && end.write_errno != EINTR) {
        raise_os_error(sphgrid::detail::errno_code(end.write_errno), output.path);
      }
      // A signal that cut a write short is heard before the rest is written.
      check_signals();
      hand_on_collected(output, collected);
      if (!progress.is_none()) progress(written.done, written.total);
      continue;
    }
    {
      py::gil_scoped_release unlocked;
      error = sphgrid::grid_file_writer_step(writer, written);
    }
    if (error) raise_os_error(error, nullptr);  // only ENOMEM: collecting cannot fail otherwise
    hand_on_collected(output, collected);
    // A pending Ctrl-C is heard before the writeback is started, which can
    // wait on a busy disk.
    between_steps(progress, written.done, written.total);
    if (output.file != nullptr && output.compressor.is_none()) sphgrid::note_output_written(*output.file, written.done);
  }
  error = sphgrid::finish_grid_file_writer(writer);
  if (error) raise_os_error(error, nullptr);
  hand_on_collected(output, collected);
  if (!output.compressor.is_none()) hand_on(output, output.compressor.attr("flush")());
}

// The file's blocks, reserved without the GIL a piece at a time (growing
// the reserved length), with signals heard between pieces: reserving
// gigabytes on tmpfs takes most of a second.
void reserve_in_steps(sphgrid::OutputFile& file, std::uint64_t size, const std::string& path) {
  constexpr std::uint64_t kReservePiece = std::uint64_t{256} << 20;
  for (std::uint64_t reserved = std::min(size, kReservePiece);; reserved = std::min(size, reserved + kReservePiece)) {
    std::error_code error;
    {
      py::gil_scoped_release unlocked;
      error = sphgrid::reserve_output_size(file, reserved);
    }
    if (error) raise_os_error(error, &path);
    if (reserved == size) return;
    check_signals();
  }
}

// To a path: the file replaces it whole or not at all. An exception (memory,
// Ctrl-C, the progress callable's) drops the output, which discards it: the
// old file stays.
void write_grid_file(const py::handle& B, const py::handle& path_object, const py::object& progress,
                     const py::object& compressor) {
  const sphgrid::SamplingGrid grid = grid_for(B);
  const std::string path = path_bytes(path_object);
  sphgrid::OutputFile file;
  for (;;) {
    std::error_code error;
    {
      py::gil_scoped_release unlocked;
      error = sphgrid::open_output_file(path.c_str(), file);
    }
    if (!error) break;
    if (error == std::errc::interrupted) {
      check_signals();
      continue;
    }
    raise_os_error(error, &path);
  }
  // Sized ahead, a file the disk cannot hold fails before its first byte;
  // a compressed file's size is not known.
  if (compressor.is_none()) reserve_in_steps(file, sphgrid::grid_file_size(grid), path);
  GridFileOutput output;
  output.descriptor = fileno(sphgrid::output_stream(file));
  output.path = &path;
  output.file = &file;
  output.compressor = compressor;
  write_all_steps(grid, output, progress);
  std::error_code error;
  {
    py::gil_scoped_release unlocked;
    error = sphgrid::commit_output_file(file);
  }
  if (error == std::errc::interrupted) check_signals();
  if (error) raise_os_error(error, &path);
}

// A plain stream write into a binary file object: no replacement, no undo.
void write_grid_file_to(const py::handle& B, const py::object& file, const py::object& progress,
                        bool none_takes_all) {
  const sphgrid::SamplingGrid grid = grid_for(B);
  GridFileOutput output;
  output.write = file.attr("write");
  output.none_takes_all = none_takes_all;
  write_all_steps(grid, output, progress);
}

// A read's failure: OSError (with the path, when there is one) or, for a
// malformed file, FormatFault; name, when not null, is shown in messages.
[[noreturn]] void raise_read_failure(const sphgrid::ReadResult& result, const std::string* path,
                                     const std::string* name) {
  if (result.line == 0) raise_os_error(result.error, path);
  const std::string message = name != nullptr
                                  ? sphgrid::read_failure_message(result, name->c_str())
                                  : "line " + std::to_string(result.line) + ": expected " + result.expected;
  PyErr_SetObject(format_fault_type,
                  py::make_tuple(result.line, message, result.expected, py::bytes(result.found)).ptr());
  throw py::error_already_set();
}

// The read's output: flat numpy arrays of capacity points, grown as the
// reader asks, without the zero pass numpy's resize would make. The angles
// follow the points, so their array is made whole once the points' array
// holds them all, never grown.
struct ReadArrays {
  Array points;  // numpy's empty arrays until made
  Array angles;
  std::size_t capacity = 0;  // of points
  std::size_t angle_capacity = 0;
  bool made = false;
};

void resize_without_zeros(Array& array, std::size_t count) {
  // numpy fills the grown part of a writeable array with zeros; the reader
  // writes every value, so the array is read-only while it grows.
  array.attr("flags").attr("writeable") = false;
  array.resize(std::vector<py::ssize_t>{static_cast<py::ssize_t>(count)}, false);
  array.attr("flags").attr("writeable") = true;
}

// Lets the kernel back the array's whole pages with huge pages, as numpy
// asks for the arrays it allocates but not for those it grows: one fault
// per 2 MiB instead of one per 4 KiB.
void advise_huge_pages(Array& array) {
  const std::size_t bytes = static_cast<std::size_t>(array.nbytes());
  if (bytes < (std::size_t{4} << 20)) return;
  sphgrid::detail::allow_huge_pages(array.mutable_data(), bytes);
}

void hold(ReadArrays& arrays, std::size_t capacity, std::size_t cells) {
  if (!arrays.made) {
    arrays.points = Array(static_cast<py::ssize_t>(3 * capacity));
    arrays.made = true;
  } else if (capacity != arrays.capacity) {
    resize_without_zeros(arrays.points, 3 * capacity);
    advise_huge_pages(arrays.points);
  }
  arrays.capacity = capacity;
  if (capacity == cells && arrays.angle_capacity != cells) {
    arrays.angles = Array(static_cast<py::ssize_t>(cells));
    arrays.angle_capacity = cells;
  }
}

// Steps a reader to the end of its input, into arrays numpy owns; a fed
// reader's bytes come from input, with the GIL held. A step that a signal
// interrupted is tried again once the signal's handler has run (PEP 475).
py::tuple read_body(sphgrid::GridFileReader& reader, sphgrid_python::FileObjectInput* input,
                    const py::object& progress, const std::string* path, const std::string* name) {
  ReadArrays arrays;
  sphgrid::ReadProgress read;
  std::uint64_t reported = 0;
  while (!sphgrid::grid_file_reader_done(reader)) {
    if (input != nullptr && sphgrid::grid_file_wants_input(reader)) {
      sphgrid_python::fill_from_file_object(reader, *input);
      continue;
    }
    const auto side = static_cast<std::size_t>(sphgrid::grid_file_side(reader));
    hold(arrays, sphgrid::next_read_capacity(reader, arrays.capacity), side * side);
    double* points = arrays.points.mutable_data();
    double* angles = arrays.angle_capacity != 0 ? arrays.angles.mutable_data() : nullptr;
    sphgrid::ReadResult result;
    {
      // Steps for one slice, while the arrays need not grow (numpy's, with
      // the GIL) and a fed reader needs no bytes from its file object.
      py::gil_scoped_release unlocked;
      const sphgrid_python::GilFreeSlice slice;
      do {
        result = sphgrid::grid_file_reader_step(reader, points, 3 * arrays.capacity, angles, arrays.angle_capacity,
                                              read);
      } while (!result.error && !sphgrid::grid_file_reader_done(reader) && !sphgrid_python::slice_over(slice) &&
               !(input != nullptr && sphgrid::grid_file_wants_input(reader)) &&
               sphgrid::grid_file_side(reader) == static_cast<std::int32_t>(side) &&
               sphgrid::next_read_capacity(reader, arrays.capacity) == arrays.capacity &&
               !(arrays.capacity == side * side && arrays.angle_capacity != side * side));
    }
    if (result.error == std::errc::interrupted) {
      check_signals();
      continue;
    }
    if (result.error) raise_read_failure(result, path, name);
    // Each report is news: a step that found only part of a line has none.
    check_signals();
    if (read.done != reported && !progress.is_none()) progress(read.done, read.total);
    reported = read.done;
  }
  // Every point is in: the flat arrays take the grid's shape in place, so
  // they stay the owners of their data.
  const auto N = static_cast<py::ssize_t>(sphgrid::grid_file_side(reader));
  arrays.points.attr("shape") = py::make_tuple(N, N, 3);
  arrays.angles.attr("shape") = py::make_tuple(N, N);
  return py::make_tuple(arrays.points, arrays.angles);
}

py::tuple read_grid_file(const py::handle& path_object, const py::object& progress) {
  const std::string path = path_bytes(path_object);
  sphgrid::GridFileReader reader;  // closes the file on every way out
  const sphgrid::ReadResult opened =
      retried_on_signal([&] { return sphgrid::begin_grid_file_reader(reader, path.c_str()); });
  if (opened.error) raise_read_failure(opened, &path, &path);
  return read_body(reader, nullptr, progress, &path, &path);
}

// name, when not None, is shown in messages (the file object's name); size,
// when not 0, is how many bytes the file object has left.
py::tuple read_grid_file_from(const py::object& file, const py::object& name, std::uint64_t size,
                              const py::object& progress) {
  const std::string shown = name.is_none() ? std::string() : path_bytes(name);
  sphgrid_python::FileObjectInput input = sphgrid_python::file_object_input(file);
  sphgrid::GridFileReader reader;
  const sphgrid::ReadResult opened = sphgrid::begin_grid_file_reader_fed(reader, size);
  if (opened.error) raise_os_error(opened.error, nullptr);
  return read_body(reader, &input, progress, nullptr, name.is_none() ? nullptr : &shown);
}

// The text of bytes on one line, as the C++ messages show it: the same
// escapes, and NUL bytes as \x00.
std::string escaped(const py::bytes& text) {
  const std::string bytes = text;
  std::string shown;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nul = bytes.find('\0', start);
    shown += sphgrid::escaped_for_message(bytes.substr(start, nul - start).c_str());
    if (nul == std::string::npos) return shown;
    shown += "\\x00";
    start = nul + 1;
  }
}

}  // namespace

PYBIND11_MODULE(_sphgrid, module) {
  // numpy and pybind11's numpy glue are set up here, under the import lock,
  // so that first calls from many threads at once cannot deadlock.
  try {
    py::module_::import("numpy");
  } catch (py::error_already_set& missing) {
    // Anything but a failed import (Ctrl-C during it, say) goes on as it is.
    if (!missing.matches(PyExc_ImportError)) throw;
    // Another interpreter than the one it was built for, or one without numpy.
    const std::string executable = py::module_::import("sys").attr("executable").cast<std::string>();
    throw py::import_error("sphgrid needs numpy, which " + executable + " cannot import: " + missing.what());
  }
  Array warm_up(0);
  sphgrid_python::define_block_window(module);
  format_fault_type = PyErr_NewException("sphgrid._sphgrid.FormatFault", PyExc_ValueError, nullptr);
  if (format_fault_type == nullptr) throw py::error_already_set();
  module.doc() = "The compiled core of the sphgrid package; use the package's functions.";
  module.attr("__version__") = SPHGRID_VERSION;
  module.attr("MAX_B") = sphgrid::kMaxGridParameter;
  module.attr("FormatFault") = py::reinterpret_borrow<py::object>(format_fault_type);
  module.def("polar_angles", &polar_angles, py::arg("B"));
  module.def("azimuths", &azimuths, py::arg("B"));
  module.def("points", &points, py::arg("B"));
  module.def("quadrature_weights", &quadrature_weights, py::arg("B"));
  module.def("write_grid_file", &write_grid_file, py::arg("B"), py::arg("path"), py::arg("progress"),
             py::arg("compressor"));
  module.def("write_grid_file_to", &write_grid_file_to, py::arg("B"), py::arg("file"), py::arg("progress"),
             py::arg("none_takes_all"));
  module.def("read_grid_file", &read_grid_file, py::arg("path"), py::arg("progress"));
  module.def("read_grid_file_from", &read_grid_file_from, py::arg("file"), py::arg("name"), py::arg("size"),
             py::arg("progress"));
  module.def("escaped", &escaped, py::arg("text"));
  void add_transform_bindings(py::module_&); add_transform_bindings(module);  // analyse, synthesise
  void add_spin_bindings(py::module_&); add_spin_bindings(module);  // spin transforms, gradients, points
  void add_verify_bindings(py::module_&); add_verify_bindings(module);  // verify_grid_file_from
  void add_rotation_bindings(py::module_&); add_rotation_bindings(module);  // wigner_d, rotate, SO(3), correlate
}
