// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// sphgrid B fichier: writes the sampling grid for B to the file fichier.
//
// Everything that can stop the run early (a B out of range, the memory it
// needs) is settled before the output is touched. The file reaches its
// path whole or not at all: the save writes it beside the target and
// renames it into place, and an interrupt removes what the run created.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "sphgrid/gridfile/gridfile.h"
#include "sphgrid/grid/grid.h"
#include "sphgrid/replace/replace.h"

namespace {

constexpr int kFailure = 1;

// Reads B as the C library's strtol does: leading blanks, one sign, digits up
// to the first non-digit; no digits gives 0. Returns false for a value that
// is out of range, including one too long for the conversion.
bool parse_grid_parameter(const char* text, std::int32_t* B) {
  errno = 0;
  const long value = std::strtol(text, nullptr, 10);
  if (errno == ERANGE || !sphgrid::is_valid_grid_parameter(value)) return false;
  *B = static_cast<std::int32_t>(value);
  return true;
}

int fail(const std::string& message) {
  std::fprintf(stderr, "sphgrid: %s\n", message.c_str());
  return kFailure;
}

int run(const char* B_text, const char* path) {
  std::int32_t B = 0;
  if (!parse_grid_parameter(B_text, &B)) return fail(sphgrid::grid_parameter_message(B_text));
  const sphgrid::SamplingGrid grid = sphgrid::make_sampling_grid(B);
  sphgrid::SaveResult result;
  {
    // The table lives until the file is closed and goes with this scope.
    sphgrid::AngleTable table;
    if (sphgrid::create_angle_table(grid, table)) {
      return fail("cannot allocate the angle table (" + std::to_string(sphgrid::angle_table_bytes(grid)) + " bytes)");
    }
    // A block at a time; the table fills on the way. The interrupts are
    // held through the commit, so that a run whose file was put in place
    // ends as a completed run; a failed one lets a signal that came
    // meanwhile end it.
    sphgrid::GridFileSave save;
    sphgrid::WriteProgress progress;
    result = sphgrid::begin_save(save, path, grid, std::move(table), progress);
    while (!result.error && !sphgrid::save_done(save)) result = sphgrid::save_step(save, progress, table);
    if (!result.error) {
      sphgrid::hold_interrupts();
      result = sphgrid::finish_save(save, table);
      if (result.error) sphgrid::release_interrupts();
    }
  }
  if (result.error) return fail(sphgrid::save_failure_message(result, path));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("Usage : ./sphgrid B fichier\n", stdout);
    return kFailure;
  }
  sphgrid::install_interrupt_cleanup();
  return run(argv[1], argv[2]);
}
