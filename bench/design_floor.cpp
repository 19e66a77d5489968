// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// design_floor B BYTES DEST [--writeback]: the least any one-thread program that follows
// the tool's design can pay, with the text itself free.
//
// Does what sphgrid does around its text, each step the cheapest known way:
// allocates the zero-filled angle table of 4*B*B doubles, lets huge pages
// back it and faults it in with one call, fills it row by row (around the
// cache where the tool does), creates a new file beside DEST, sizes it to
// BYTES (the grid file's size) with fallocate, writes BYTES bytes in 1 MiB
// writes of one piece (which a huge page may back where the tool's block is),
// closes it and renames it over DEST; the table is freed only after that,
// as the tool keeps its table until its file is closed. With
// --writeback, when DEST exists, the new file's writeback is started as it
// is written, 16 MiB at a time, and for the rest just before the rename, as
// the tool does to keep a replacement's durability.
// DEST must be a regular file or nothing: this program renames over it.
// The whole process is timed from outside, as sphgrid is.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "floor_file.h"
#include "grid/huge_pages.h"

namespace {

using floor_file::kPiece;
constexpr long long kWritebackStep = 16LL << 20;

double* filled_angle_table(long B) {
  const std::size_t N = static_cast<std::size_t>(2 * B);
  if (N == 0) return nullptr;
  auto* table = static_cast<double*>(std::calloc(N * N, sizeof(double)));
  if (table == nullptr) return nullptr;
  // Huge pages where the table's 2 MiB-aligned stretches allow, as the tool's.
  sphgrid::detail::allow_huge_pages(table, N * N * sizeof(double));
  sphgrid::detail::populate_for_writing(table, N * N * sizeof(double));
  // Stored around the cache where the tool's are (tables of 8 MiB and more):
  // the cheaper fill there.
  [[maybe_unused]] const bool streamed = N * N * sizeof(double) >= (std::size_t{8} << 20);
  for (std::size_t i = 0; i < N; ++i) {
    const double theta = static_cast<double>(2 * i + 1) * 3.14159265358979 / static_cast<double>(4 * B);
    double* row = table + i * N;
#if defined(__SSE2__)
    if (streamed) {
      for (std::size_t j = 0; j < N; j += 2) _mm_stream_pd(row + j, _mm_set1_pd(theta));
      continue;
    }
#endif
    for (std::size_t j = 0; j < N; ++j) row[j] = theta;
  }
#if defined(__SSE2__)
  _mm_sfence();
#endif
  return table;
}

bool write_bytes(const std::string& path, long long bytes, bool writeback) {
  // For 64 MiB and more, the piece in one 2 MiB-aligned stretch that a huge
  // page may back, as the tool's block is then: the cheaper copy out.
  static_assert(kPiece <= sphgrid::detail::kHugePage);
  const bool huge = bytes >= (64LL << 20);
  char* piece = huge ? static_cast<char*>(sphgrid::detail::allocate_in_huge_pages(kPiece)) : nullptr;
  if (piece == nullptr) piece = static_cast<char*>(std::malloc(kPiece));
  if (piece == nullptr) return false;
  std::memset(piece, '0', kPiece);
  const int fd = floor_file::open_sized(path.c_str(), bytes);
  if (fd < 0) return false;
  long long started = 0;
  for (long long done = 0; done < bytes;) {
    const std::size_t size = bytes - done < static_cast<long long>(kPiece) ? static_cast<std::size_t>(bytes - done) : kPiece;
    if (!floor_file::write_in_pieces(fd, piece, size)) return false;
    done += static_cast<long long>(size);
    if (writeback && done >= started + kWritebackStep) {
      (void)sync_file_range(fd, started, done - started, SYNC_FILE_RANGE_WRITE);
      started = done;
    }
  }
  if (writeback) (void)sync_file_range(fd, started, 0, SYNC_FILE_RANGE_WRITE);
  std::free(piece);
  return close(fd) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool writeback_option = argc == 5 && std::strcmp(argv[4], "--writeback") == 0;
  if (argc != 4 && !writeback_option) {
    std::fputs("usage: design_floor B BYTES DEST [--writeback]\n", stderr);
    return 2;
  }
  struct stat existing;
  const bool exists = lstat(argv[3], &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode)) {
    std::fputs("design_floor: DEST must be a regular file or nothing\n", stderr);
    return 2;
  }
  const long B = std::strtol(argv[1], nullptr, 10);
  const long long bytes = std::strtoll(argv[2], nullptr, 10);
  const std::string beside = std::string(argv[3]) + ".floor-new";
  double* table = filled_angle_table(B);
  if ((table == nullptr && B != 0) || !write_bytes(beside, bytes, writeback_option && exists) ||
      std::rename(beside.c_str(), argv[3]) != 0) {
    std::perror("design_floor");
    return 1;
  }
  // The table was resident until the file was in place; reading an entry
  // keeps the fill from being optimised away.
  const int status = table == nullptr || table[0] > 0 ? 0 : 1;
  std::free(table);
  return status;
}
