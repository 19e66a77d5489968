// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// What an OutputFile shows its caller, and the calls built on the platform's
// own, the same on every platform.
#include "output_state.h"

namespace sphgrid {

std::FILE* output_stream(const OutputFile& output) noexcept { return output.state ? output.state->stream : nullptr; }

std::error_code open_output_file(const char* path, OutputFile& output) noexcept {
  return open_output_file(path, output, nullptr);
}

OutputMethod output_method(const OutputFile& output) noexcept {
  return output.state ? output.state->method : OutputMethod::none;
}

}  // namespace sphgrid
