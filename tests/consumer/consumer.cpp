// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// consumer B file: makes the grid for B through the installed headers,
// writes it into a memory stream and checks it against file, the tool's
// output for the same B, and that the transforms take the constant 1 on the
// B = 4 grid to a_00 = sqrt(4 pi). Exit status 0 when both hold.
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <sphgrid/grid/grid.h>
#include <sphgrid/gridfile/gridfile.h>
#include <sphgrid/transform/transform.h>
#include <vector>

namespace {

std::string grid_text(std::int32_t B) {
  const sphgrid::SamplingGrid grid = sphgrid::make_sampling_grid(B);
  sphgrid::AngleTable table;
  if (sphgrid::create_angle_table(grid, table)) return {};
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* stream = open_memstream(&data, &size);
  const std::error_code error = sphgrid::write_grid_file(stream, grid, table);
  std::fclose(stream);
  std::string text = error ? std::string() : std::string(data, size);
  std::free(data);
  return text;
}

bool transform_works() {
  const sphgrid::SamplingGrid grid = sphgrid::make_sampling_grid(4);
  std::vector<double> ones(64, 1.0);
  std::vector<std::complex<double>> alm(sphgrid::real_coefficient_count(4));
  if (sphgrid::analyse_real(grid, ones.data(), ones.size(), alm.data(), alm.size())) return false;
  return std::abs(alm[0] - std::sqrt(16 * std::atan(1.0))) < 1e-13;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: consumer B file\n", stderr);
    return 2;
  }
  const long B = std::strtol(argv[1], nullptr, 10);
  if (!sphgrid::is_valid_grid_parameter(B)) return 2;
  std::ifstream in(argv[2], std::ios::binary);
  const std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string made = grid_text(static_cast<std::int32_t>(B));
  if (!transform_works()) {
    std::fputs("consumer: the installed transforms do not analyse the constant 1\n", stderr);
    return 1;
  }
  if (made.empty() || made != expected) {
    std::fprintf(stderr, "consumer: the grid of B = %ld differs from %s\n", B, argv[2]);
    return 1;
  }
  std::printf("consumer: B = %ld matches %s (%zu bytes)\n", B, argv[2], made.size());
  return 0;
}
