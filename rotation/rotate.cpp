// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Rotation of coefficient arrays, a degree at a time: Delta^l once per
// degree for the whole batch, then rotate_degree for each array. Degrees
// are shared among the workers from the largest down, one in turn each;
// every degree is computed the same way whoever takes it. With beta = 0 the
// rotation is about z alone: each a_lm takes the phase exp(-i m (alpha + gamma)),
// with no Delta at all, so the identity gives back its input exactly.
#include <cmath>

#include "buffers.h"
#include "phases.h"
#include "rotate_degree.h"
#include "sphgrid/rotation/rotation.h"
#include "wigner_delta.h"
#include "workers.h"

namespace sphgrid {
namespace detail {
namespace {

std::size_t layout_count(const RotationOptions& o) {
  return o.real_layout ? real_layout_count(o.lmax, o.lmax) : complex_layout_count(o.lmax);
}

// Degree l of array a (length layout_count) into v[n + l], n = -l..l.
void gather(const RotationOptions& o, const std::complex<double>* a, std::int32_t l, std::complex<double>* v) {
  if (!o.real_layout) {
    const std::complex<double>* from = a + static_cast<std::size_t>(l) * static_cast<std::size_t>(l);
    for (std::int32_t n = 0; n <= 2 * l; ++n) v[n] = from[n];
    return;
  }
  v[l] = {a[real_layout_index(o.lmax, l, 0)].real(), 0.0};
  for (std::int32_t m = 1; m <= l; ++m) {
    const std::complex<double> value = a[real_layout_index(o.lmax, l, m)];
    v[l + m] = value;
    v[l - m] = (m & 1) ? -std::conj(value) : std::conj(value);
  }
}

void scatter(const RotationOptions& o, const std::complex<double>* v, std::int32_t l, std::complex<double>* a) {
  if (!o.real_layout) {
    std::complex<double>* to = a + static_cast<std::size_t>(l) * static_cast<std::size_t>(l);
    for (std::int32_t n = 0; n <= 2 * l; ++n) to[n] = v[n];
    return;
  }
  a[real_layout_index(o.lmax, l, 0)] = {v[l].real(), 0.0};
  for (std::int32_t m = 1; m <= l; ++m) a[real_layout_index(o.lmax, l, m)] = v[l + m];
}

struct RotationJob {
  const RotationOptions* options;
  const RotationPhases* phases;
  const std::complex<double>* in;
  std::complex<double>* out;
  std::size_t stride;  // one array's length
  std::int32_t first, last, workers;
  DegreeWork* work;  // one per worker
  std::unique_ptr<std::complex<double>[]>* degree;  // one per worker: 2 lmax + 1 values
  const std::complex<double>* about_z;  // beta = 0: exp(-i m (alpha + gamma)) for m >= 0; else null

  void phase_only(std::int32_t l, std::complex<double>* v) const noexcept {
    for (std::int32_t b = 0; b < options->batch; ++b) {
      const std::size_t offset = static_cast<std::size_t>(b) * stride;
      gather(*options, in + offset, l, v);
      v[l] *= about_z[0];
      for (std::int32_t m = 1; m <= l; ++m) {
        v[l + m] *= about_z[m];
        v[l - m] *= std::conj(about_z[m]);
      }
      scatter(*options, v, l, out + offset);
    }
  }

  void operator()(std::int32_t w) const noexcept {
    DegreeWork& room = work[static_cast<std::size_t>(w)];
    std::complex<double>* v = degree[static_cast<std::size_t>(w)].get();
    for (std::int32_t l = last - w; l >= first; l -= workers) {
      if (about_z != nullptr) {
        phase_only(l, v);
        continue;
      }
      fill_delta(l, room.q.get(), room.delta_work.get());
      for (std::int32_t b = 0; b < options->batch; ++b) {
        const std::size_t offset = static_cast<std::size_t>(b) * stride;
        gather(*options, in + offset, l, v);
        rotate_degree(l, room.q.get(), *phases, room, v, v);
        scatter(*options, v, l, out + offset);
      }
    }
  }
};

bool valid_options(const RotationOptions& o) {
  const std::int32_t last = o.last_degree < 0 ? o.lmax : o.last_degree;
  return o.lmax >= 0 && o.lmax <= kMaxWignerDegree && o.batch >= 0 && o.workers >= 1 && o.workers <= kMaxRotationWorkers &&
         o.first_degree >= 0 && last <= o.lmax;
}

}  // namespace
}  // namespace detail

std::error_code rotate_coefficients(const EulerAngles& rotation, const std::complex<double>* in,
                                    std::complex<double>* out, std::size_t count,
                                    const RotationOptions& options) noexcept {
  using namespace detail;
  if (!valid_options(options)) return bad_argument();
  if (in == nullptr || out == nullptr) return errc::null_argument;
  const std::size_t stride = layout_count(options);
  const auto batch = static_cast<std::size_t>(options.batch);
  if (batch != 0 && count / batch < stride) return errc::buffer_too_small;
  const std::size_t bytes = batch * stride * sizeof(std::complex<double>);
  if (in != out && overlap(in, bytes, out, bytes)) return bad_argument();
  if (!std::isfinite(rotation.alpha) || !std::isfinite(rotation.beta) || !std::isfinite(rotation.gamma) ||
      !all_finite(in, batch * stride)) {
    return errc::not_finite;
  }
  const std::int32_t first = options.first_degree;
  const std::int32_t last = options.last_degree < 0 ? options.lmax : options.last_degree;
  if (batch == 0 || first > last) return {};
  RotationPhases phases;
  std::unique_ptr<std::complex<double>[]> about_z;
  if (rotation.beta == 0.0) {
    about_z = allocate<std::complex<double>>(static_cast<std::size_t>(last) + 1);
    if (!about_z) return no_memory();
    const Turns step = turns_of(rotation.alpha) + turns_of(rotation.gamma);
    Turns t = 0;
    for (std::int32_t m = 0; m <= last; ++m, t += step) about_z[static_cast<std::size_t>(m)] = phase_of_turns(t);
  } else if (const std::error_code error = make_rotation_phases(rotation, options.lmax, phases)) {
    return error;
  }
  const std::int32_t workers = std::min(options.workers, last - first + 1);
  auto work = allocate<DegreeWork>(static_cast<std::size_t>(workers));
  auto degree = allocate<std::unique_ptr<std::complex<double>[]>>(static_cast<std::size_t>(workers));
  if (!work || !degree) return no_memory();
  for (std::size_t w = 0; w < static_cast<std::size_t>(workers); ++w) {
    if (!about_z)
      if (const std::error_code error = make_degree_work(last, work[w])) return error;
    degree[w] = allocate<std::complex<double>>(2 * static_cast<std::size_t>(last) + 1);
    if (!degree[w]) return no_memory();
  }
  RotationJob job{&options, &phases, in, out, stride, first, last, workers, work.get(), degree.get(), about_z.get()};
  run_shares(workers, job);
  return {};
}

}  // namespace sphgrid
