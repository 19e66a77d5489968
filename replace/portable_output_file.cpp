// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The output seam where the system offers only the C library: the path is
// opened and written as it is. A failed or dropped output removes only a
// file this run created itself; one that was there before is emptied, as
// a new fopen "wb" empties it, where its stream could seek (a file, not a
// pipe or FIFO, which a reopen could wait on for ever), and never removed.
// "/dev/stdout" and "/dev/stderr", spelled so, are written through the
// program's own streams, at their offset and without truncating.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <new>

#include "grid/errno_code.h"
#include "output_state.h"
#include "sphgrid/grid/error.h"

namespace sphgrid::detail {
namespace {

std::FILE* standard_stream_named(const char* path) {
  if (std::strcmp(path, "/dev/stdout") == 0) return stdout;
  if (std::strcmp(path, "/dev/stderr") == 0) return stderr;
  return nullptr;
}

std::error_code errno_or_io() noexcept { return last_errno_or_io(); }

// Creates path exclusively ("x", C11) so that a file this run made is told
// from one that was there without opening anything for reading; an
// existing one is then opened as "wb" opens it.
std::error_code open_stream(OutputState& state, const char* path) {
  errno = 0;
  state.stream = std::fopen(path, "wbx");
  state.created_target = state.stream != nullptr;
  if (state.stream == nullptr && errno == EEXIST) {
    errno = 0;
    state.stream = std::fopen(path, "wb");
  }
  if (state.stream == nullptr) return errno_or_io();
  std::setvbuf(state.stream, nullptr, _IONBF, 0);
  state.seekable = std::fseek(state.stream, 0, SEEK_CUR) == 0;
  return {};
}

void discard(OutputState& state) noexcept {
  if (state.borrowed_stream) return;
  if (state.created_target) {
    std::remove(state.name.c_str());
  } else if (state.seekable) {
    if (std::FILE* emptied = std::fopen(state.name.c_str(), "wb")) std::fclose(emptied);
  }
}

}  // namespace

void OutputStateDeleter::operator()(OutputState* state) const noexcept {
  if (state->stream != nullptr) {
    if (!state->borrowed_stream) std::fclose(state->stream);
    discard(*state);
  }
  delete state;
}

}  // namespace sphgrid::detail

namespace sphgrid {

std::error_code open_output_file(const char* path, OutputFile& output) noexcept {
  output.state.reset();
  if (path == nullptr) return make_error_code(errc::null_argument);
  std::unique_ptr<detail::OutputState, detail::OutputStateDeleter> state(new (std::nothrow) detail::OutputState);
  if (!state) return std::make_error_code(std::errc::not_enough_memory);
  if (std::FILE* standard = detail::standard_stream_named(path)) {
    state->stream = standard;
    state->borrowed_stream = true;
    state->method = OutputMethod::direct;
    output.state = std::move(state);
    return {};
  }
  try {
    state->name = path;
  } catch (...) {
    return std::make_error_code(std::errc::not_enough_memory);
  }
  if (const std::error_code error = detail::open_stream(*state, path)) return error;
  state->method = OutputMethod::in_place;
  output.state = std::move(state);
  return {};
}

std::error_code commit_output_file(OutputFile& output) noexcept {
  if (!output.state || output.state->stream == nullptr) {
    output.state.reset();
    return make_error_code(errc::not_started);
  }
  detail::OutputState& state = *output.state;
  errno = 0;
  const int result = state.borrowed_stream ? std::fflush(state.stream) : std::fclose(state.stream);
  const std::error_code error = result == 0 ? std::error_code{} : detail::errno_code(EIO);
  state.stream = nullptr;
  if (error) detail::discard(state);
  output.state.reset();
  return error;
}

void install_interrupt_cleanup() noexcept {
#ifdef SIGXFSZ
  // A file-size limit then fails the write instead of ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
}

}  // namespace sphgrid
