/*
 * Text gathers in one heap block between open and close, and a flush empties it even when the
 * write fails, so later lines still find room.
 */
#include "gridfile/output_block.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace sphgrid::detail {

bool open_output_block(std::FILE* stream, OutputBlock* block) {
  *block = OutputBlock{stream, static_cast<char*>(std::malloc(kBlockSize)), 0, 0};
  return block->data != nullptr;
}

// The stream itself stays open for the caller.
int close_output_block(OutputBlock* block) {
  flush_block(*block);
  std::free(block->data);
  block->data = nullptr;
  return block->error;
}

void flush_block(OutputBlock& block) {
  if (block.error == 0 && block.used != 0) {
    // Cleared first, so a short write that sets no errno is recorded as EIO, not as a stale code.
    errno = 0;
    if (std::fwrite(block.data, 1, block.used, block.stream) != block.used) block.error = errno != 0 ? errno : EIO;
  }
  block.used = 0;
}

void write_repeated(OutputBlock& block, const char* text, std::size_t length, std::size_t count) {
  while (count > 0 && block.error == 0) {
    // length must not be zero, as it divides here.
    std::size_t fit = (kBlockSize - block.used) / length;
    if (fit == 0) {
      flush_block(block);
      fit = kBlockSize / length;
    }
    const std::size_t copies = std::min(count, fit);
    // One copy, then the staged copies doubled until there are enough.
    char* start = block.data + block.used;
    std::memcpy(start, text, length);
    // more never exceeds done, so the memcpy ranges cannot overlap; five copies grow as 1, 2, 4,
    // 5.
    for (std::size_t done = 1; done < copies;) {
      const std::size_t more = std::min(done, copies - done);
      std::memcpy(start + done * length, start, more * length);
      done += more;
    }
    block.used += copies * length;
    count -= copies;
  }
}

}  // namespace sphgrid::detail
