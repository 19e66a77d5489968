// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Where the system offers only the C library, the output is not sized ahead:
// it grows as it is written.
#include "output_state.h"
#include "sphgrid/grid/error.h"

namespace sphgrid {

std::error_code reserve_output_size(OutputFile& output, std::uint64_t) noexcept {
  if (!output.state || output.state->method == OutputMethod::none) return make_error_code(errc::not_started);
  return {};
}

void note_output_written(OutputFile&, std::uint64_t) noexcept {}

}  // namespace sphgrid
