// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// write_floor SOURCE DEST [--replace]: the disk's write floor for a file.
//
// Reads SOURCE into memory with one allocation of its size, then times only
// the writing: DEST created, sized with fallocate, written with 1 MiB write
// calls and closed, or with --replace, the same written to a new file beside
// DEST and renamed over it, as sphgrid does. Prints the seconds taken. No
// fsync, as in sphgrid.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "floor_file.h"

namespace {

struct Bytes {
  std::unique_ptr<char[]> data;
  std::size_t size = 0;
};

bool read_whole(const char* path, Bytes& bytes) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  struct stat status;
  if (fd < 0 || fstat(fd, &status) != 0) return false;
  bytes.size = static_cast<std::size_t>(status.st_size);
  bytes.data.reset(new char[bytes.size]);
  for (std::size_t offset = 0; offset < bytes.size;) {
    const ssize_t got = read(fd, bytes.data.get() + offset, bytes.size - offset);
    if (got <= 0) return false;
    offset += static_cast<std::size_t>(got);
  }
  return close(fd) == 0;
}

bool write_all(const char* path, const Bytes& bytes) {
  const int fd = floor_file::open_sized(path, static_cast<long long>(bytes.size));
  if (fd < 0) return false;
  const bool written = floor_file::write_in_pieces(fd, bytes.data.get(), bytes.size);
  return close(fd) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  const bool replace = argc == 4 && std::strcmp(argv[3], "--replace") == 0;
  if (argc != 3 && !replace) {
    std::fputs("usage: write_floor SOURCE DEST [--replace]\n", stderr);
    return 2;
  }
  Bytes bytes;
  if (!read_whole(argv[1], bytes)) {
    std::perror("write_floor");
    return 1;
  }
  const std::string beside = std::string(argv[2]) + ".floor-new";
  const auto start = std::chrono::steady_clock::now();
  const bool done = replace ? write_all(beside.c_str(), bytes) && std::rename(beside.c_str(), argv[2]) == 0
                            : write_all(argv[2], bytes);
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
  if (!done) {
    std::perror("write_floor");
    return 1;
  }
  std::printf("%.6f\n", seconds.count());
  return 0;
}
