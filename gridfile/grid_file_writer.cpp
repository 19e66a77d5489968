#include "gridfile/grid_file_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace sphgrid::detail {

bool open_grid_file_writer(std::FILE* stream, GridFileWriter* writer) {
  *writer = GridFileWriter{stream, static_cast<char*>(std::malloc(kBlockSize)), 0, 0};
  return writer->data != nullptr;
}

int close_grid_file_writer(GridFileWriter* writer) {
  flush_block(*writer);
  std::free(writer->data);
  writer->data = nullptr;
  return writer->error;
}

void flush_block(GridFileWriter& writer) {
  if (writer.error == 0 && writer.used != 0) {
    errno = 0;
    if (std::fwrite(writer.data, 1, writer.used, writer.stream) != writer.used) writer.error = errno != 0 ? errno : EIO;
  }
  writer.used = 0;
}

void write_repeated(GridFileWriter& writer, const char* text, std::size_t length, std::size_t count) {
  while (count > 0 && writer.error == 0) {
    std::size_t fit = (kBlockSize - writer.used) / length;
    if (fit == 0) {
      flush_block(writer);
      fit = kBlockSize / length;
    }
    const std::size_t copies = std::min(count, fit);
    // One copy, then the staged copies doubled until there are enough.
    char* start = writer.data + writer.used;
    std::memcpy(start, text, length);
    for (std::size_t done = 1; done < copies;) {
      const std::size_t more = std::min(done, copies - done);
      std::memcpy(start + done * length, start, more * length);
      done += more;
    }
    writer.used += copies * length;
    count -= copies;
  }
}

}  // namespace sphgrid::detail
