// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// A memory stream with glibc's fopencookie: unbuffered, so the writer's
// blocks reach bytes in one write each.
#include "collected_stream.h"

#include <cerrno>
#include <new>
#include <sys/types.h>

namespace sphgrid_python {
namespace {

// The writer hands over blocks of about 1 MiB; a step may leave two.
constexpr std::size_t kExpectedBytes = std::size_t{3} << 20;

ssize_t keep(void* cookie, const char* buffer, std::size_t size) {
  auto& collected = *static_cast<CollectedStream*>(cookie);
  try {
    collected.bytes.insert(collected.bytes.end(), buffer, buffer + size);
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return -1;
  }
  return static_cast<ssize_t>(size);
}

}  // namespace

bool open_collected_stream(CollectedStream& collected) noexcept {
  try {
    collected.bytes.reserve(kExpectedBytes);
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return false;
  }
  cookie_io_functions_t functions{};
  functions.write = keep;
  collected.stream = fopencookie(&collected, "wb", functions);
  if (collected.stream == nullptr) return false;
  std::setvbuf(collected.stream, nullptr, _IONBF, 0);
  return true;
}

void close_collected_stream(CollectedStream& collected) noexcept {
  if (collected.stream != nullptr) std::fclose(collected.stream);
  collected.stream = nullptr;
}

}  // namespace sphgrid_python
