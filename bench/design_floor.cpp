// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// design_floor B BYTES DEST: what any one-thread program that follows the
// tool's design must pay, with the text itself free.
//
// Allocates the zero-filled angle table of 4*B*B doubles and fills it row
// by row, then writes BYTES bytes (the grid file's size) in 1 MiB writes
// to a new file beside DEST and renames it over DEST, as sphgrid does.
// The whole process is timed from outside, as sphgrid is.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

constexpr std::size_t kPiece = 1024 * 1024;

bool fill_angle_table(long B) {
  const std::size_t N = static_cast<std::size_t>(2 * B);
  auto* table = static_cast<double*>(std::calloc(N * N, sizeof(double)));
  if (table == nullptr && N != 0) return false;
  for (std::size_t i = 0; i < N; ++i) {
    const double theta = static_cast<double>(2 * i + 1) * 3.14159265358979 / static_cast<double>(4 * B);
    for (std::size_t j = 0; j < N; ++j) table[i * N + j] = theta;
  }
  // Keeps the fill from being optimised away.
  const bool kept = N == 0 || table[N * N - 1] > 0;
  std::free(table);
  return kept;
}

bool write_bytes(const std::string& path, long long bytes) {
  static char piece[kPiece];
  std::memset(piece, '0', sizeof piece);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  for (long long left = bytes; left > 0;) {
    const std::size_t size = left < static_cast<long long>(kPiece) ? static_cast<std::size_t>(left) : kPiece;
    const ssize_t written = write(fd, piece, size);
    if (written <= 0) return false;
    left -= written;
  }
  return close(fd) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: design_floor B BYTES DEST\n", stderr);
    return 2;
  }
  const long B = std::strtol(argv[1], nullptr, 10);
  const long long bytes = std::strtoll(argv[2], nullptr, 10);
  const std::string beside = std::string(argv[3]) + ".floor-new";
  if (!fill_angle_table(B) || !write_bytes(beside, bytes) || std::rename(beside.c_str(), argv[3]) != 0) {
    std::perror("design_floor");
    return 1;
  }
  return 0;
}
