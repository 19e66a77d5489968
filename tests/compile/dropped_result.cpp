// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Compiled, never run, as a user's C++17 code would be: every line marked
// "dropped" throws away a result that must be read, and the compiler must
// warn there, naming nodiscard, and nowhere else
// (check_dropped_results.cmake compares the two). The names of 1.0 are
// dropped too: their aliases must keep the attribute.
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
  sphgrid::save_grid_file("grid2.txt", 2);  // dropped
  failures += failed(sphgrid::save_grid_file("grid2.txt", 2));

  sphgrid::GridFileSave save;
  sphgrid::Progress progress;
  failures += failed(sphgrid::begin_save(save, "grid2.txt", grid, progress));
  sphgrid::save_step(save, progress);  // dropped
  sphgrid::save_done(save);            // dropped
  sphgrid::finish_save(save);          // dropped

  sphgrid::write_grid_file(stdout, grid);  // dropped
  sphgrid::GridFileWriter writer;
  sphgrid::begin_grid_file_writer(writer, stdout, grid, progress);  // dropped
  sphgrid::grid_file_writer_step(writer, progress);                 // dropped
  sphgrid::grid_file_writer_done(writer);                           // dropped
  sphgrid::finish_grid_file_writer(writer);                         // dropped
  sphgrid::begin_grid_file(writer, stdout, grid, progress);         // dropped
  sphgrid::write_grid_file_step(writer, progress);                  // dropped
  sphgrid::finish_grid_file(writer);                                // dropped
  failures += failed(sphgrid::finish_grid_file_writer(writer));

  std::vector<double> weights(4);
  sphgrid::quadrature_weights(grid, weights.data(), weights.size());  // dropped
  sphgrid::AngleTable table;
  sphgrid::create_angle_table(grid, table);  // dropped
  failures += failed(sphgrid::create_angle_table(grid, table));

  sphgrid::GridFileContents contents;
  sphgrid::read_grid_file("grid2.txt", contents);  // dropped
  sphgrid::GridFileReader reader;
  sphgrid::begin_grid_file_reader(reader, "grid2.txt");  // dropped
  sphgrid::open_grid_file_reader("grid2.txt", reader);   // dropped
  std::vector<double> points(12);
  std::vector<double> angles(4);
  double* const into = points.data();
  double* const angles_into = angles.data();
  sphgrid::grid_file_reader_step(reader, into, points.size(), angles_into, angles.size(), progress);  // dropped
  sphgrid::read_grid_file_step(reader, into, points.size(), angles_into, angles.size(), progress);    // dropped
  sphgrid::grid_file_reader_done(reader);  // dropped
  sphgrid::grid_file_done(reader);         // dropped
  failures += failed(sphgrid::read_grid_file("grid2.txt", contents));
  sphgrid::verify_grid_file("grid2.txt");  // dropped
  failures += failed(sphgrid::verify_grid_file("grid2.txt"));
  return failures;
}
