// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The BlockWriter: a borrowed stream and the staging block in which text is
// built in place. The block goes out in pieces of exactly kBlockSize
// bytes, so an unbuffered stream on a file gets one write call per piece,
// at an offset that is a multiple of the piece. The first failed write is
// kept and the rest is dropped, so a full disk ends the run at once.
// Internal to gridfile.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "sphgrid/grid/grid.h"

namespace sphgrid::detail {

inline constexpr std::size_t kBlockSize = 1024 * 1024;
// The most bytes one reservation may ask for. Text past kBlockSize stays
// in the block and moves to its start once the full piece is out, so the
// block holds this much beyond the piece.
inline constexpr std::size_t kMaxReservation = 4096;
inline constexpr std::size_t kBlockCapacity = kBlockSize + kMaxReservation;
static_assert(kMaxReservation < kBlockSize, "what is left after one piece must fit before the next");

// The most bytes one writer step can send: under one piece before its last
// row, two pieces for a row of the widest grid (46340 lines of at most 30
// bytes), and the whole block when the step ends the file.
inline constexpr std::size_t kHeldCapacity = 3 * kBlockSize + kBlockCapacity;

// Pieces kept in memory instead of sent to a stream: a verification's
// expected bytes, which it compares and empties between steps.
struct HeldPieces {
  std::unique_ptr<char[], FreeDeleter> bytes;
  std::size_t capacity = 0;  // kHeldCapacity, or the whole output when it is smaller
  std::size_t size = 0;
};

struct BlockWriter {
  std::unique_ptr<char[], FreeDeleter> block;  // kBlockCapacity bytes
  std::FILE* stream = nullptr;
  HeldPieces* held = nullptr;  // when set, the pieces go there, not to stream
  std::size_t used = 0;       // staged bytes, at most kBlockCapacity
  std::uint64_t sent = 0;     // bytes handed to the stream so far
  int error = 0;              // errno of the first failed write, 0 while all went well
};

// Outputs of this many bytes and more get a block that a huge page may back.
inline constexpr std::uint64_t kHugeBlockOutputBytes = std::uint64_t{64} << 20;

// Allocates the block for an output of output_bytes; the stream is attached
// later, so that a run can settle its memory before it opens its output.
// False when out of memory.
bool allocate_block(BlockWriter& writer, std::uint64_t output_bytes) noexcept;

// Points the block at stream, with nothing staged or sent yet.
void attach_block_stream(BlockWriter& writer, std::FILE* stream) noexcept;

// Writes out every staged byte (full pieces first) and returns the first
// write error. The block stays allocated.
int flush_block(BlockWriter& writer) noexcept;

// Sends the first full piece and moves the rest to the block's start.
void send_full_piece(BlockWriter& writer) noexcept;

// Where the next text goes, with at least bytes <= kMaxReservation of room.
inline char* reserve(BlockWriter& writer, std::size_t bytes) {
  assert(bytes <= kMaxReservation);
  // Too little room means used > kBlockSize: a full piece is there to send,
  // and what stays behind is under kMaxReservation, leaving kBlockSize free.
  if (kBlockCapacity - writer.used < bytes) send_full_piece(writer);
  return writer.block.get() + writer.used;
}

// Bytes that may be written at the last reservation's start.
inline std::size_t room(const BlockWriter& writer) { return kBlockCapacity - writer.used; }

// Marks the text up to end, which lies within room, as staged.
inline void mark_staged(BlockWriter& writer, const char* end) {
  assert(end >= writer.block.get() + writer.used && end <= writer.block.get() + kBlockCapacity);
  writer.used = static_cast<std::size_t>(end - writer.block.get());
}

// Stages count copies of the length bytes at text (length <= kMaxReservation).
void write_repeated(BlockWriter& writer, const char* text, std::size_t length, std::size_t count) noexcept;

}  // namespace sphgrid::detail
