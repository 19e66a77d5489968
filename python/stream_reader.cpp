// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The stream reader's pump: stream to pipe, a block at a time.
#include "stream_reader.h"

#include <cerrno>
#include <csignal>
#include <memory>
#include <string>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <pybind11/pybind11.h>

namespace sphgrid_python {
namespace {

constexpr std::size_t kPumpBlock = 1024 * 1024;

bool write_all(int descriptor, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t wrote = write(descriptor, bytes, size);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return false;  // EPIPE: the reader is closed
    }
    bytes += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
  return true;
}

// Copies stream into write_end until the stream ends or fails or the reader
// goes; closing write_end then ends the reader's input.
void pump(std::FILE* stream, int write_end) {
  // Signals go to the interpreter's main thread, which checks them.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  std::unique_ptr<char[]> block(new (std::nothrow) char[kPumpBlock]);
  while (block) {
    const std::size_t got = std::fread(block.get(), 1, kPumpBlock, stream);
    if (got == 0 || !write_all(write_end, block.get(), got)) break;
  }
  close(write_end);
}

sphgrid::ReadResult system_failure(int error) { return {{error, std::generic_category()}, 0, {}}; }

}  // namespace

StreamReader::~StreamReader() { close_stream_reader(*this); }

sphgrid::ReadResult open_stream_reader(std::FILE* stream, StreamReader& reader) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return system_failure(errno);
  // A pipe as large as one read block, so that each side moves whole blocks.
  (void)fcntl(ends[1], F_SETPIPE_SZ, static_cast<int>(kPumpBlock));
  try {
    reader.pump = std::thread(pump, stream, ends[1]);
  } catch (const std::system_error& failure) {
    close(ends[0]);
    close(ends[1]);
    return system_failure(failure.code().value());
  }
  const std::string name = "/dev/fd/" + std::to_string(ends[0]);
  sphgrid::ReadResult opened = sphgrid::open_grid_file_reader(name.c_str(), reader.reader);
  close(ends[0]);  // the reader holds its own descriptor of the pipe
  return opened;
}

void close_stream_reader(StreamReader& reader) noexcept {
  reader.reader.state.reset();
  if (!reader.pump.joinable()) return;
  // The pump may be waiting for the GIL to call the file object.
  if (PyGILState_Check() != 0) {
    pybind11::gil_scoped_release unlocked;
    reader.pump.join();
  } else {
    reader.pump.join();
  }
}

}  // namespace sphgrid_python
