// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Compiled, never run: every result that must be read is read, except the
// one that SPHGRID_DROP_<call> names, which the compiler must then refuse
// under -Werror=unused-result (tests/CMakeLists.txt builds each case).
#include <cstdio>
#include <vector>

#include <sphgrid/gridfile/gridfile.h>

namespace {

bool failed(const std::error_code& error) { return static_cast<bool>(error); }
bool failed(const sphgrid::SaveResult& result) { return static_cast<bool>(result.error); }
bool failed(const sphgrid::ReadResult& result) { return static_cast<bool>(result.error); }

// The call, its result dropped when the case names it.
#define CALL(name, call) DROP_##name(call)
#if defined(SPHGRID_DROP_save_grid_file)
#define DROP_save_grid_file(call) call
#endif
#if defined(SPHGRID_DROP_finish_save)
#define DROP_finish_save(call) call
#endif
#if defined(SPHGRID_DROP_save_step)
#define DROP_save_step(call) call
#endif
#if defined(SPHGRID_DROP_write_grid_file)
#define DROP_write_grid_file(call) call
#endif
#if defined(SPHGRID_DROP_write_grid_file_step)
#define DROP_write_grid_file_step(call) call
#endif
#if defined(SPHGRID_DROP_quadrature_weights)
#define DROP_quadrature_weights(call) call
#endif
#if defined(SPHGRID_DROP_create_angle_table)
#define DROP_create_angle_table(call) call
#endif
#if defined(SPHGRID_DROP_read_grid_file)
#define DROP_read_grid_file(call) call
#endif
#define READ(call) failures += failed(call) ? 1 : 0
#ifndef DROP_save_grid_file
#define DROP_save_grid_file(call) READ(call)
#endif
#ifndef DROP_finish_save
#define DROP_finish_save(call) READ(call)
#endif
#ifndef DROP_save_step
#define DROP_save_step(call) READ(call)
#endif
#ifndef DROP_write_grid_file
#define DROP_write_grid_file(call) READ(call)
#endif
#ifndef DROP_write_grid_file_step
#define DROP_write_grid_file_step(call) READ(call)
#endif
#ifndef DROP_quadrature_weights
#define DROP_quadrature_weights(call) READ(call)
#endif
#ifndef DROP_create_angle_table
#define DROP_create_angle_table(call) READ(call)
#endif
#ifndef DROP_read_grid_file
#define DROP_read_grid_file(call) READ(call)
#endif

}  // namespace

int main() {
  int failures = 0;
  const sphgrid::SamplingGrid grid = sphgrid::make_sampling_grid(2);
  CALL(save_grid_file, sphgrid::save_grid_file("grid2.txt", 2));
  sphgrid::GridFileSave save;
  sphgrid::WriteProgress progress;
  READ(sphgrid::begin_save(save, "grid2.txt", grid, progress));
  CALL(save_step, sphgrid::save_step(save, progress));
  CALL(finish_save, sphgrid::finish_save(save));
  CALL(write_grid_file, sphgrid::write_grid_file(stdout, grid));
  sphgrid::GridFileWriter writer;
  READ(sphgrid::begin_grid_file(writer, stdout, grid, progress));
  CALL(write_grid_file_step, sphgrid::write_grid_file_step(writer, progress));
  std::vector<double> weights(4);
  CALL(quadrature_weights, sphgrid::quadrature_weights(grid, weights.data(), weights.size()));
  sphgrid::AngleTable table;
  CALL(create_angle_table, sphgrid::create_angle_table(grid, table));
  sphgrid::GridFileContents contents;
  CALL(read_grid_file, sphgrid::read_grid_file("grid2.txt", contents));
  return failures;
}
