// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Compiled, never run: every result that must be read is read, except the
// one that SPHGRID_DROP_<call> names, which the compiler must then refuse
// under -Werror=unused-result (tests/CMakeLists.txt builds each case).
#include <cstdio>
#include <vector>

#include <sphgrid/gridfile/gridfile.h>

namespace {

int failed(const std::error_code& error) { return error ? 1 : 0; }
int failed(const sphgrid::SaveResult& result) { return failed(result.error); }
int failed(const sphgrid::ReadResult& result) { return failed(result.error); }
int failed(const sphgrid::VerifyResult& result) { return failed(result.error) + (result.matches ? 0 : 1); }

}  // namespace

int main() {
  int failures = 0;
  const sphgrid::SamplingGrid grid = sphgrid::make_sampling_grid(2);
#ifdef SPHGRID_DROP_save_grid_file
  sphgrid::save_grid_file("grid2.txt", 2);
#else
  failures += failed(sphgrid::save_grid_file("grid2.txt", 2));
#endif
  sphgrid::GridFileSave save;
  sphgrid::WriteProgress progress;
  failures += failed(sphgrid::begin_save(save, "grid2.txt", grid, progress));
#ifdef SPHGRID_DROP_save_step
  sphgrid::save_step(save, progress);
#else
  failures += failed(sphgrid::save_step(save, progress));
#endif
#ifdef SPHGRID_DROP_finish_save
  sphgrid::finish_save(save);
#else
  failures += failed(sphgrid::finish_save(save));
#endif
#ifdef SPHGRID_DROP_write_grid_file
  sphgrid::write_grid_file(stdout, grid);
#else
  failures += failed(sphgrid::write_grid_file(stdout, grid));
#endif
  sphgrid::GridFileWriter writer;
  failures += failed(sphgrid::begin_grid_file(writer, stdout, grid, progress));
#ifdef SPHGRID_DROP_write_grid_file_step
  sphgrid::write_grid_file_step(writer, progress);
#else
  failures += failed(sphgrid::write_grid_file_step(writer, progress));
#endif
  std::vector<double> weights(4);
#ifdef SPHGRID_DROP_quadrature_weights
  sphgrid::quadrature_weights(grid, weights.data(), weights.size());
#else
  failures += failed(sphgrid::quadrature_weights(grid, weights.data(), weights.size()));
#endif
  sphgrid::AngleTable table;
#ifdef SPHGRID_DROP_create_angle_table
  sphgrid::create_angle_table(grid, table);
#else
  failures += failed(sphgrid::create_angle_table(grid, table));
#endif
  sphgrid::GridFileContents contents;
#ifdef SPHGRID_DROP_read_grid_file
  sphgrid::read_grid_file("grid2.txt", contents);
#else
  failures += failed(sphgrid::read_grid_file("grid2.txt", contents));
#endif
#ifdef SPHGRID_DROP_verify_grid_file
  sphgrid::verify_grid_file("grid2.txt");
#else
  failures += failed(sphgrid::verify_grid_file("grid2.txt"));
#endif
  return failures;
}
