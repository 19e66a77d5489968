// The GridFileWriter: the borrowed stream and a staging block in which text
// is built in place and handed to fwrite in large pieces. The first failed
// write is kept and the rest is dropped, so a full disk ends the run at
// once. Internal to gridfile; callers use write_grid_file.
#pragma once

#include <cstddef>
#include <cstdio>

#include "gridfile/gridfile.h"

namespace sphgrid::detail {

inline constexpr std::size_t kBlockSize = 1024 * 1024;
// Room for the longest possible line (three numbers, two spaces, a line
// feed) and for copies that store a little past the end of a short line.
inline constexpr std::size_t kLineRoom = 3 * kFixed6MaxLength + 32;

struct GridFileWriter {
  std::FILE* stream;
  char* data;  // kBlockSize bytes
  std::size_t used;
  int error;  // errno of the first failed write, 0 while all went well
};

// Returns false when the staging block's memory cannot be had.
bool open_grid_file_writer(std::FILE* stream, GridFileWriter* writer);

// Writes what is staged and frees the block; returns the first write error.
int close_grid_file_writer(GridFileWriter* writer);

void flush_block(GridFileWriter& writer);

// Where the next line goes, with kLineRoom bytes guaranteed.
inline char* line_start(GridFileWriter& writer) {
  if (kBlockSize - writer.used < kLineRoom) flush_block(writer);
  return writer.data + writer.used;
}

inline void end_line(GridFileWriter& writer, const char* line_end) {
  writer.used = static_cast<std::size_t>(line_end - writer.data);
}

// Stages count copies of the length bytes at text (length <= kLineRoom).
void write_repeated(GridFileWriter& writer, const char* text, std::size_t length, std::size_t count);

}  // namespace sphgrid::detail
