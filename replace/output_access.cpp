// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// What an OutputFile shows its caller, the same on every platform.
#include "output_state.h"

namespace sphgrid {

std::FILE* output_stream(const OutputFile& output) noexcept { return output.state ? output.state->stream : nullptr; }

OutputMethod output_method(const OutputFile& output) noexcept {
  return output.state ? output.state->method : OutputMethod::none;
}

}  // namespace sphgrid
