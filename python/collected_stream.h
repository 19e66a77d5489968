// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// A C stream that keeps what is written to it in memory, so that the C++
// writer's steps run without the GIL and without calling into Python: the
// module hands the kept bytes on between steps, with the GIL held, and
// hears a failure or a signal there.
#pragma once

#include <cstdio>
#include <vector>

namespace sphgrid_python {

struct CollectedStream {
  std::vector<char> bytes;  // written and not yet taken
  std::FILE* stream = nullptr;
};

// Opens collected.stream; false, with errno set, when the C library cannot
// make one. A write that cannot get memory fails with ENOMEM.
[[nodiscard]] bool open_collected_stream(CollectedStream& collected) noexcept;

// Closes the stream; what it still buffered goes to bytes, which stay.
void close_collected_stream(CollectedStream& collected) noexcept;

// Closes the stream when it goes.
struct CollectedStreamCloser {
  CollectedStream& collected;
  ~CollectedStreamCloser() { close_collected_stream(collected); }
};

}  // namespace sphgrid_python
