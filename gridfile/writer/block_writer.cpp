// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
#include "block_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "grid/huge_pages.h"

namespace sphgrid::detail {
namespace {

// For a large output the block sits in one huge page: physically
// contiguous, it spreads evenly over the cache, which makes filling it and
// copying it out faster. The huge page is faulted in whole, so a small
// output keeps the plain allocation, of which it touches only what it
// writes.
static_assert(kBlockCapacity <= kHugePage);

char* allocate_block_memory(bool huge) noexcept {
  if (huge) {
    if (void* memory = allocate_in_huge_pages(kBlockCapacity)) return static_cast<char*>(memory);
  }
  return static_cast<char*>(std::malloc(kBlockCapacity));
}

void send(BlockWriter& writer, std::size_t bytes) noexcept {
  if (writer.error != 0 || bytes == 0) return;
  if (writer.held != nullptr) {
    HeldPieces& held = *writer.held;
    if (held.capacity - held.size < bytes) {  // a step never sends more (kHeldCapacity)
      writer.error = ENOBUFS;
      return;
    }
    std::memcpy(held.bytes.get() + held.size, writer.block.get(), bytes);
    held.size += bytes;
    writer.sent += bytes;
    return;
  }
  errno = 0;
  if (std::fwrite(writer.block.get(), 1, bytes, writer.stream) != bytes) {
    writer.error = errno != 0 ? errno : EIO;
    return;
  }
  writer.sent += bytes;
}

}  // namespace

bool allocate_block(BlockWriter& writer, std::uint64_t output_bytes) noexcept {
  writer = BlockWriter{};
  writer.block.reset(allocate_block_memory(output_bytes >= kHugeBlockOutputBytes));
  return writer.block != nullptr;
}

void attach_block_stream(BlockWriter& writer, std::FILE* stream) noexcept {
  writer.stream = stream;
  writer.held = nullptr;
  writer.used = 0;
  writer.sent = 0;
  writer.error = 0;
}

void send_full_piece(BlockWriter& writer) noexcept {
  send(writer, kBlockSize);
  const std::size_t rest = writer.used > kBlockSize ? writer.used - kBlockSize : 0;
  std::memmove(writer.block.get(), writer.block.get() + kBlockSize, rest);
  writer.used = rest;
}

int flush_block(BlockWriter& writer) noexcept {
  if (writer.used >= kBlockSize) send_full_piece(writer);
  send(writer, writer.used);
  writer.used = 0;
  return writer.error;
}

void write_repeated(BlockWriter& writer, const char* text, std::size_t length, std::size_t count) noexcept {
  while (count > 0 && writer.error == 0) {
    char* start = reserve(writer, length);
    const std::size_t copies = std::min(count, room(writer) / length);
    // One copy, then the staged copies doubled until there are enough.
    std::memcpy(start, text, length);
    for (std::size_t done = 1; done < copies;) {
      const std::size_t more = std::min(done, copies - done);
      std::memcpy(start + done * length, start, more * length);
      done += more;
    }
    mark_staged(writer, start + copies * length);
    count -= copies;
  }
}

}  // namespace sphgrid::detail
