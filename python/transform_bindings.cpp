// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The transforms for Python: analyse and synthesise over numpy arrays with
// leading axes for batches, from the C++ library's step-wise form, and the
// exact nodes. Each step runs without the GIL (on the workers asked for),
// and a pending signal (Ctrl-C) raises between steps, freeing the work arrays.
#include <complex>
#include <cstdint>
#include <algorithm>
#include <bit>
#include <cstddef>
#include <type_traits>
#include <new>
#include <vector>
#include <string>

#include <pybind11/complex.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "call_errors.h"
#include "integer_argument.h"
#include "sphgrid/transform/transform.h"

namespace py = pybind11;

namespace {

using Complex = std::complex<double>;
using ComplexArray = py::array_t<Complex, py::array::c_style | py::array::forcecast>;
using RealArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

using sphgrid_python::check_signals;
using sphgrid_python::raise_for;
using sphgrid_python::raise_memory_error;

void run_steps(sphgrid::Transform& transform, std::error_code error) {
  sphgrid_python::run_steps(transform, error, sphgrid::transform_done, sphgrid::transform_step);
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

std::string shape_text(const py::array& array) { return py::str(py::tuple(array.attr("shape"))).cast<std::string>(); }

// lmax and mmax from None or integers: lmax from 0 to most (B - 1 when
// None), mmax from 0 to lmax (lmax when None).
sphgrid::TransformOptions degrees(const py::object& lmax, const py::object& mmax, std::int32_t B, std::int32_t most,
                                  const py::handle& workers) {
  sphgrid::TransformOptions options;
  options.lmax = B - 1;
  if (!lmax.is_none() && !sphgrid_python::integer_in(lmax, 0, most, &options.lmax)) {
    throw py::value_error("lmax must be an integer from 0 to " + std::to_string(most) + ", not " +
                          py::str(lmax).cast<std::string>());
  }
  options.mmax = options.lmax;
  if (!mmax.is_none() && !sphgrid_python::integer_in(mmax, 0, options.lmax, &options.mmax)) {
    throw py::value_error("mmax must be an integer from 0 to lmax = " + std::to_string(options.lmax) + ", not " +
                          py::str(mmax).cast<std::string>());
  }
  if (!sphgrid_python::integer_in(workers, 1, 1 << 20, &options.workers))
    throw py::value_error("workers must be a positive integer, not " + py::str(workers).cast<std::string>());
  return options;
}

std::size_t layout_count(const sphgrid::TransformOptions& options, bool real) {
  return real ? sphgrid::real_layout_count(options.lmax, options.mmax) : sphgrid::complex_layout_count(options.lmax);
}

// The caller's out= array, or a new one: of the element type and shape
// the result has, C-contiguous and writeable.
template <class T>
py::array_t<T, py::array::c_style> result_array(const py::object& out, const std::vector<py::ssize_t>& shape,
                                                 const char* type_name) {
  using Result = py::array_t<T, py::array::c_style>;
  if (out.is_none()) return Result(shape);
  if (!py::isinstance<py::array>(out)) throw py::type_error("out must be a numpy array");
  const auto array = py::reinterpret_borrow<py::array>(out);
  const std::vector<py::ssize_t> got(array.shape(), array.shape() + array.ndim());
  // Each fault said for itself: a strided or read-only array of the right
  // dtype is not "not complex128".
  if (!array.dtype().is(py::dtype::of<T>()))
    throw py::type_error(std::string("out must be a ") + type_name + " array, not " +
                         py::str(array.dtype()).cast<std::string>());
  if (!(array.flags() & py::array::c_style))
    throw py::type_error("out must be C-contiguous; this array is strided (a slice, transpose or Fortran order)");
  if (!array.writeable()) throw py::type_error("out must be writeable; this array is read-only");
  if (got != shape) {
    py::tuple wanted(shape.size());
    for (std::size_t k = 0; k < shape.size(); ++k) wanted[k] = shape[k];
    throw py::value_error("out must have shape " + py::str(wanted).cast<std::string>() + ", not " +
                          shape_text(array));
  }
  return py::reinterpret_borrow<Result>(array);
}

// The leading axes' shape and their product, the number of maps.
std::vector<py::ssize_t> leading_shape(const py::array& array, py::ssize_t trailing, std::size_t* maps) {
  std::vector<py::ssize_t> shape(array.shape(), array.shape() + array.ndim() - trailing);
  *maps = 1;
  for (const py::ssize_t n : shape) *maps *= static_cast<std::size_t>(n);
  return shape;
}

// The input as In for the C++ call: the whole batch at once when it already
// is C-contiguous of that type; otherwise map by map, each converted a few
// MiB at a time (never the whole batch copied). begin(in, maps, first)
// begins a transform of maps maps from map first.
template <class In, class Begin>
void run_maps(const py::array& input, std::size_t maps, py::ssize_t trailing, const Begin& begin) {
  using Exact = py::array_t<In, py::array::c_style>;
  if (py::isinstance<Exact>(input)) {
    const auto whole = py::reinterpret_borrow<Exact>(input);
    sphgrid::Transform transform;
    std::error_code error;
    {
      py::gil_scoped_release unlocked;
      error = begin(transform, whole.data(), maps, std::size_t{0});
    }
    run_steps(transform, error);
    return;
  }
  const py::object numpy = py::module_::import("numpy");
  py::tuple lead(static_cast<std::size_t>(input.ndim() - trailing));
  for (py::ssize_t k = 0; k < input.ndim() - trailing; ++k) lead[static_cast<std::size_t>(k)] = input.shape(k);
  // Every map checked before the first is transformed: a NaN in a later
  // map must leave the output (an out= array) as it was.
  if (maps > 1) {
    for (const py::handle index : numpy.attr("ndindex")(lead)) {
      const bool finite = numpy.attr("isfinite")(input[index]).attr("all")().cast<bool>();
      if (!finite) raise_for(sphgrid::make_error_code(sphgrid::errc::not_finite));
      check_signals();
    }
  }
  const py::object indices = numpy.attr("ndindex")(lead);
  std::size_t first = 0;
  for (const py::handle index : indices) {
    const py::array one = input[index];
    const auto converted = contiguous<In>(one);
    sphgrid::Transform transform;
    std::error_code error;
    {
      py::gil_scoped_release unlocked;
      error = begin(transform, converted.data(), std::size_t{1}, first);
    }
    run_steps(transform, error);
    ++first;
  }
}

// Where numpy holds a batch, in elements of its type, for reading in place:
// the lowest element any sample lies at, how many from there to the
// highest, and the layout from the lowest.
struct SampleView {
  const void* lowest;
  std::size_t count;
  sphgrid::SampleLayout layout;
};

// An axis's stride in elements, when it is a whole number of them.
bool element_stride(py::ssize_t bytes, py::ssize_t item, std::ptrdiff_t* elements) {
  if (bytes % item != 0) return false;
  *elements = static_cast<std::ptrdiff_t>(bytes / item);
  return true;
}

// The leading axes as one stride, when each (of more than one index) lies
// a whole run of the next apart, as a C-order reshape would take them;
// false when they do not.
bool map_stride(const py::array& array, py::ssize_t item, std::ptrdiff_t* stride) {
  *stride = 0;
  bool seen = false;
  std::ptrdiff_t run = 0;  // the stride the next axis out must have
  for (py::ssize_t axis = array.ndim() - 3; axis >= 0; --axis) {
    if (array.shape(axis) == 1) continue;
    std::ptrdiff_t step = 0;
    if (!element_stride(array.strides(axis), item, &step)) return false;
    if (!seen) {
      *stride = step;
      seen = true;
    } else if (step != run) {
      return false;
    }
    run = step * static_cast<std::ptrdiff_t>(array.shape(axis));
  }
  return true;
}

// The batch in place, aligned elements of T whose strides are whole
// elements; false when numpy holds it otherwise.
template <class T>
bool sample_view(const py::array& array, SampleView* view) {
  const auto item = static_cast<py::ssize_t>(sizeof(T));
  const auto address = reinterpret_cast<std::uintptr_t>(array.data());
  if (address % alignof(T) != 0) return false;
  const py::ssize_t ndim = array.ndim();
  sphgrid::SampleLayout& layout = view->layout;
  if (!map_stride(array, item, &layout.map_stride) ||
      !element_stride(array.strides(ndim - 2), item, &layout.row_stride) ||
      !element_stride(array.strides(ndim - 1), item, &layout.column_stride))
    return false;
  // numpy's own offsets of the lowest and highest elements, which lie in
  // its buffer.
  std::ptrdiff_t low = 0, high = 0;
  for (py::ssize_t axis = 0; axis < ndim; ++axis) {
    const std::ptrdiff_t reach = static_cast<std::ptrdiff_t>(array.shape(axis) - 1) * (array.strides(axis) / item);
    (reach < 0 ? low : high) += reach;
  }
  view->lowest = static_cast<const T*>(array.data()) + low;
  view->count = static_cast<std::size_t>(high - low) + 1;
  layout.origin = static_cast<std::size_t>(-low);
  return true;
}

bool native_dtype(const py::dtype& dtype, const py::dtype& wanted) {
  const char order = dtype.byteorder();
  const char native = std::endian::native == std::endian::little ? '<' : '>';
  return dtype.num() == wanted.num() && (order == '=' || order == '|' || order == native);
}

// begin(transform, in, count, layout, maps) for the batch's elements where
// they lie, as Double or as Float, whichever its dtype is; false, with
// nothing done, when it is neither or numpy's strides do not allow it.
template <class Double, class Float, class Begin>
bool analyse_in_place(const py::array& samples, std::size_t maps, const Begin& begin) {
  SampleView view{};
  const py::dtype dtype = samples.dtype();
  sphgrid::Transform transform;
  std::error_code error;
  if (native_dtype(dtype, py::dtype::of<Double>())) {
    if (!sample_view<Double>(samples, &view)) return false;
    py::gil_scoped_release unlocked;
    error = begin(transform, static_cast<const Double*>(view.lowest), view.count, view.layout, maps);
  } else if (native_dtype(dtype, py::dtype::of<Float>())) {
    if (!sample_view<Float>(samples, &view)) return false;
    py::gil_scoped_release unlocked;
    error = begin(transform, static_cast<const Float*>(view.lowest), view.count, view.layout, maps);
  } else {
    return false;
  }
  run_steps(transform, error);
  return true;
}

// The batch's maps one call each, each read in place: for leading axes
// whose strides make no one stride. Every map is checked before the first
// is transformed: a NaN in a later map must leave the output (an out=
// array) as it was. False, with nothing done, when a map cannot be read
// in place.
template <class Double, class Float, class Begin>
bool analyse_each_in_place(const py::array& samples, std::size_t maps, const Begin& begin) {
  const py::object numpy = py::module_::import("numpy");
  py::tuple lead(static_cast<std::size_t>(samples.ndim() - 2));
  for (py::ssize_t k = 0; k < samples.ndim() - 2; ++k) lead[static_cast<std::size_t>(k)] = samples.shape(k);
  const bool single = native_dtype(samples.dtype(), py::dtype::of<Float>());
  std::vector<py::array> each;
  for (const py::handle index : numpy.attr("ndindex")(lead)) {
    each.push_back(samples[index]);
    SampleView view{};
    if (!(single ? sample_view<Float>(each.back(), &view) : sample_view<Double>(each.back(), &view))) return false;
  }
  for (const py::array& one : each) {
    if (!numpy.attr("isfinite")(one).attr("all")().cast<bool>())
      raise_for(sphgrid::make_error_code(sphgrid::errc::not_finite));
    check_signals();
  }
  for (std::size_t first = 0; first < maps; ++first) {
    const auto begin_one = [&](sphgrid::Transform& t, const auto* in, std::size_t count,
                               const sphgrid::SampleLayout& layout, std::size_t n) {
      return begin(t, in, count, layout, n, first);
    };
    analyse_in_place<Double, Float>(each[first], 1, begin_one);
  }
  return true;
}

// The batch analysed where numpy holds it: in one call when its leading
// axes make one stride, else map by map; false, with nothing done, when it
// is of another type or in strides that are no whole number of elements.
template <class Double, class Float, class Begin>
bool analyse_where_it_lies(const py::array& samples, std::size_t maps, const Begin& begin) {
  const py::dtype dtype = samples.dtype();
  if (!native_dtype(dtype, py::dtype::of<Double>()) && !native_dtype(dtype, py::dtype::of<Float>())) return false;
  const auto whole = [&](sphgrid::Transform& t, const auto* in, std::size_t count, const sphgrid::SampleLayout& layout,
                         std::size_t n) { return begin(t, in, count, layout, n, std::size_t{0}); };
  if (analyse_in_place<Double, Float>(samples, maps, whole)) return true;
  return samples.ndim() > 2 && analyse_each_in_place<Double, Float>(samples, maps, begin);
}

// begin_real_analysis or begin_analysis of n maps from map first, as the
// samples' type takes.
struct AnalysisStart {
  const sphgrid::SamplingGrid& grid;
  const sphgrid::TransformOptions& options;
  Complex* to;
  std::size_t count;

  template <class T>
  std::error_code operator()(sphgrid::Transform& t, const T* in, std::size_t in_count,
                             const sphgrid::SampleLayout& layout, std::size_t n, std::size_t first) const {
    if constexpr (std::is_floating_point_v<T>) {
      return sphgrid::begin_real_analysis(t, grid, options, n, in, in_count, layout, to + first * count, n * count);
    } else {
      return sphgrid::begin_analysis(t, grid, options, n, in, in_count, layout, to + first * count, n * count);
    }
  }
};

py::array analyse(const py::object& values, bool real, const py::object& lmax, const py::object& mmax,
                  const py::handle& workers, const py::object& out) {
  py::array samples = numeric_array(values, "values");
  const py::ssize_t ndim = samples.ndim();
  if (ndim < 2 || samples.shape(ndim - 1) != samples.shape(ndim - 2) || samples.shape(ndim - 1) % 2 != 0 ||
      samples.shape(ndim - 1) < 2 || samples.shape(ndim - 1) > 2 * sphgrid::kMaxTransformBandLimit) {
    throw py::value_error("values must have shape (..., N, N) with N = 2B, 1 <= B <= " + limit_text() + ", not " +
                          shape_text(samples));
  }
  if (real && samples.dtype().kind() == 'c') {
    throw py::type_error("real=True needs real samples; analyse complex ones with real=False");
  }
  const auto B = static_cast<std::int32_t>(samples.shape(ndim - 1) / 2);
  const sphgrid::TransformOptions options = degrees(lmax, mmax, B, B - 1, workers);
  const sphgrid::SamplingGrid grid = sphgrid::make_sampling_grid(B);
  const std::size_t cells = static_cast<std::size_t>(grid.N) * static_cast<std::size_t>(grid.N);
  const std::size_t count = layout_count(options, real);
  std::size_t maps = 0;
  std::vector<py::ssize_t> shape = leading_shape(samples, 2, &maps);
  shape.push_back(static_cast<py::ssize_t>(count));
  auto alm = result_array<Complex>(out, shape, "complex128");
  if (maps == 0) return alm;
  Complex* const to = alm.mutable_data();
  // The batch is read while the output is written: no element of one may
  // lie among the other's.
  if (!out.is_none() && py::module_::import("numpy").attr("may_share_memory")(samples, alm).cast<bool>())
    raise_for(sphgrid::make_error_code(sphgrid::errc::arrays_overlap));
  const AnalysisStart start{grid, options, to, count};
  if (real ? analyse_where_it_lies<double, float>(samples, maps, start)
           : analyse_where_it_lies<Complex, std::complex<float>>(samples, maps, start))
    return alm;
  if (real) {
    run_maps<double>(samples, maps, 2, [&](sphgrid::Transform& t, const double* in, std::size_t n, std::size_t first) {
      return sphgrid::begin_real_analysis(t, grid, options, n, in, n * cells, to + first * count, n * count);
    });
  } else {
    run_maps<Complex>(samples, maps, 2, [&](sphgrid::Transform& t, const Complex* in, std::size_t n, std::size_t first) {
      return sphgrid::begin_analysis(t, grid, options, n, in, n * cells, to + first * count, n * count);
    });
  }
  return alm;
}

py::array synthesise(const py::object& coefficients, const py::object& B_value, bool real, const py::object& lmax,
                     const py::object& mmax, const py::handle& workers, const py::object& out) {
  const std::int32_t B = band_limit(B_value);
  const sphgrid::TransformOptions options = degrees(lmax, mmax, B, sphgrid::kMaxTransformDegree, workers);
  py::array alm_array = numeric_array(coefficients, "alm");
  const std::size_t count = layout_count(options, real);
  if (alm_array.ndim() < 1 || static_cast<std::size_t>(alm_array.shape(alm_array.ndim() - 1)) != count) {
    throw py::value_error("alm must have shape (..., " + std::to_string(count) + ") for lmax = " +
                          std::to_string(options.lmax) + ", mmax = " + std::to_string(options.mmax) +
                          (real ? " in the real layout" : " in the complex layout") + ", not " +
                          shape_text(alm_array));
  }
  const sphgrid::SamplingGrid grid = sphgrid::make_sampling_grid(B);
  const auto N = static_cast<py::ssize_t>(grid.N);
  const std::size_t cells = static_cast<std::size_t>(grid.N) * static_cast<std::size_t>(grid.N);
  std::size_t maps = 0;
  std::vector<py::ssize_t> shape = leading_shape(alm_array, 1, &maps);
  shape.push_back(N);
  shape.push_back(N);
  if (real) {
    auto values = result_array<double>(out, shape, "float64");
    double* const to = values.mutable_data();
    if (maps > 0) {
      run_maps<Complex>(alm_array, maps, 1, [&](sphgrid::Transform& t, const Complex* in, std::size_t n, std::size_t first) {
        return sphgrid::begin_real_synthesis(t, grid, options, n, in, n * count, to + first * cells, n * cells);
      });
    }
    return values;
  }
  auto values = result_array<Complex>(out, shape, "complex128");
  Complex* const to = values.mutable_data();
  if (maps > 0) {
    run_maps<Complex>(alm_array, maps, 1, [&](sphgrid::Transform& t, const Complex* in, std::size_t n, std::size_t first) {
      return sphgrid::begin_synthesis(t, grid, options, n, in, n * count, to + first * cells, n * cells);
    });
  }
  return values;
}

// The exact nodes the transforms sample at, as two arrays of N.
py::tuple exact_nodes(const py::handle& B_value) {
  const std::int32_t B = band_limit(B_value);
  const auto N = static_cast<py::ssize_t>(2 * B);
  RealArray theta(N), phi(N);
  raise_for(sphgrid::exact_nodes(B, theta.mutable_data(), static_cast<std::size_t>(N), phi.mutable_data(),
                                 static_cast<std::size_t>(N)));
  return py::make_tuple(theta, phi);
}

}  // namespace

void add_transform_bindings(py::module_& module) {
  module.def("analyse", &analyse, py::arg("values"), py::arg("real") = false, py::arg("lmax") = py::none(),
             py::arg("mmax") = py::none(), py::arg("workers") = 1, py::arg("out") = py::none());
  module.def("synthesise", &synthesise, py::arg("alm"), py::arg("B"), py::arg("real") = false,
             py::arg("lmax") = py::none(), py::arg("mmax") = py::none(), py::arg("workers") = 1,
             py::arg("out") = py::none());
  module.def("exact_nodes", &exact_nodes, py::arg("B"));
}
