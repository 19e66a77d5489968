// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The output seam where the system offers only the C library: the path is
// opened and written as it is. A failed or dropped output removes only a
// file this run created itself; one that was there before (a regular file,
// a device) is emptied as a new fopen "wb" empties it, never removed.
#include <cerrno>
#include <csignal>

#include "output_state.h"

namespace sphgrid::detail {
namespace {

// Whether something is at path already, as far as the C library can tell:
// anything that opens for reading, or fails to for another reason than
// its absence, is there.
bool something_is_at(const char* path) {
  errno = 0;
  if (std::FILE* file = std::fopen(path, "rb")) {
    std::fclose(file);
    return true;
  }
  return errno != ENOENT;
}

void discard(OutputState& state) {
  if (state.created_target) {
    std::remove(state.name.c_str());
  } else if (std::FILE* emptied = std::fopen(state.name.c_str(), "wb")) {
    std::fclose(emptied);
  }
}

}  // namespace

void OutputStateDeleter::operator()(OutputState* state) const {
  if (state->stream != nullptr) {
    std::fclose(state->stream);
    discard(*state);
  }
  delete state;
}

}  // namespace sphgrid::detail

namespace sphgrid {

std::error_code open_output_file(const char* path, OutputFile& output) {
  output.state.reset();
  std::unique_ptr<detail::OutputState, detail::OutputStateDeleter> state(new detail::OutputState);
  state->name = path;
  state->created_target = !detail::something_is_at(path);
  errno = 0;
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
  if (result != 0) detail::discard(*output.state);
  output.state.reset();
  return result == 0 ? std::error_code{} : std::error_code{EIO, std::generic_category()};
}

void install_interrupt_cleanup() {
#ifdef SIGXFSZ
  // A file-size limit then fails the write instead of ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
}

}  // namespace sphgrid
