// The writer's staging block: text is built in place and handed to fwrite in
// large pieces; the first failed write is kept and the rest is dropped, so a
// full disk ends the run at once. Internal to gridfile.
#pragma once

#include <cstddef>
#include <cstdio>

#include "gridfile/gridfile.h"

namespace sphgrid::detail {

inline constexpr std::size_t kBlockSize = 1024 * 1024;
// Room for the longest possible line (three numbers, two spaces, a line
// feed) and for copies that store a little past the end of a short line.
inline constexpr std::size_t kLineRoom = 3 * kFixed6MaxLength + 32;

struct OutputBlock {
  std::FILE* stream;
  char* data;  // kBlockSize bytes
  std::size_t used;
  int error;  // errno of the first failed write, 0 while all went well
};

// Returns false when the block's memory cannot be had.
bool open_output_block(std::FILE* stream, OutputBlock* block);

// Writes what is staged; returns the first error of the block's life.
int close_output_block(OutputBlock* block);

void flush_block(OutputBlock& block);

// Where the next line goes, with kLineRoom bytes guaranteed.
inline char* line_start(OutputBlock& block) {
  if (kBlockSize - block.used < kLineRoom) flush_block(block);
  return block.data + block.used;
}

inline void end_line(OutputBlock& block, const char* line_end) {
  block.used = static_cast<std::size_t>(line_end - block.data);
}

// Stages count copies of the length bytes at text (length <= kLineRoom).
void write_repeated(OutputBlock& block, const char* text, std::size_t length, std::size_t count);

}  // namespace sphgrid::detail
