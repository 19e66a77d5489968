// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The output seam where the system offers only the C library: the path is
// opened and written as it is, and a failed file is removed.
#include <cerrno>

#include "output_state.h"

namespace sphgrid::detail {

void OutputStateDeleter::operator()(OutputState* state) const {
  if (state->stream != nullptr) {
    std::fclose(state->stream);
    std::remove(state->name.c_str());
  }
  delete state;
}

}  // namespace sphgrid::detail

namespace sphgrid {

std::error_code open_output_file(const char* path, OutputFile& output) {
  output.state.reset();
  std::unique_ptr<detail::OutputState, detail::OutputStateDeleter> state(new detail::OutputState);
  state->name = path;
  state->stream = std::fopen(path, "wb");
  if (state->stream == nullptr) return {errno != 0 ? errno : EIO, std::generic_category()};
  std::setvbuf(state->stream, nullptr, _IONBF, 0);
  state->method = OutputMethod::in_place;
  output.state = std::move(state);
  return {};
}

std::error_code commit_output_file(OutputFile& output) {
  if (!output.state || output.state->stream == nullptr) return {EBADF, std::generic_category()};
  const int result = std::fclose(output.state->stream);
  output.state->stream = nullptr;
  if (result != 0) std::remove(output.state->name.c_str());
  output.state.reset();
  return result == 0 ? std::error_code{} : std::error_code{EIO, std::generic_category()};
}

void install_interrupt_cleanup() {}

}  // namespace sphgrid
