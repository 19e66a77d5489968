// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// libFuzzer target: the grid file reader on any bytes, as a regular file,
// as a pipe and fed by its caller in pieces. It must never crash, read out
// of bounds or allocate for a header's N that the text cannot hold; a file
// it accepts must hold exactly 2 + 2 N^2 lines whose numbers are, bit for
// bit, std::from_chars's doubles of the texts, and a file, a pipe and a fed
// reader of the same bytes get one verdict (fed: the same line and words).
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "sphgrid/gridfile/gridfile.h"

namespace {

// The one file each run reads its inputs from, in $TMPDIR (or /tmp), removed
// when the run ends.
const std::string& scratch_file() {
  static const std::string path = [] {
    const char* folder = std::getenv("TMPDIR");
    return std::string(folder != nullptr && folder[0] != 0 ? folder : "/tmp") + "/sphgrid-reader-fuzz-" +
           std::to_string(getpid()) + ".txt";
  }();
  static const bool removed_at_exit = std::atexit([] { std::remove(scratch_file().c_str()); }) == 0;
  static_cast<void>(removed_at_exit);
  return path;
}

void check_accepted(const sphgrid::GridFileContents& contents, const std::uint8_t* data, std::size_t size) {
  std::size_t lines = 0;
  for (std::size_t n = 0; n < size; ++n) lines += data[n] == '\n';
  const auto cells = static_cast<std::size_t>(contents.N) * static_cast<std::size_t>(contents.N);
  if (lines != 2 + 2 * cells || contents.points.size() != 3 * cells || contents.angles.size() != cells) std::abort();
  // Past the two header lines, every number in order: points, then angles.
  const char* p = reinterpret_cast<const char*>(data);
  const char* end = p + size;
  for (int header = 0; header < 2; ++header) p = static_cast<const char*>(std::memchr(p, '\n', size)) + 1;
  for (std::size_t k = 0; k < 4 * cells; ++k) {
    double value = 0;
    const std::from_chars_result parsed = std::from_chars(p, end, value);
    const double read = k < 3 * cells ? contents.points[k] : contents.angles[k - 3 * cells];
    if (parsed.ec != std::errc() || std::memcmp(&value, &read, sizeof value) != 0) std::abort();
    p = parsed.ptr + 1;
  }
}

// The bytes through a fed reader in pieces of 1 to 16 bytes, their sizes
// drawn from the bytes themselves, the arrays grown as the reader asks.
sphgrid::ReadResult read_fed(const std::uint8_t* data, std::size_t size, std::vector<double>& points,
                             std::vector<double>& angles) {
  sphgrid::GridFileReader reader;
  sphgrid::ReadResult result = sphgrid::begin_grid_file_reader_fed(reader, size);
  std::size_t given = 0;
  std::size_t capacity = 0;
  sphgrid::ReadProgress progress;
  while (!result.error && !sphgrid::grid_file_reader_done(reader)) {
    if (sphgrid::grid_file_wants_input(reader)) {
      std::size_t room = 0;
      char* into = sphgrid::grid_file_input(reader, &room);
      const std::size_t piece = given < size ? 1 + data[given] % 16 : 0;
      const std::size_t count = std::min({room, size - given, piece});
      if (into == nullptr) std::abort();
      std::memcpy(into, data + given, count);
      given += count;
      result.error = sphgrid::grid_file_input_added(reader, count, given == size);
      continue;
    }
    capacity = sphgrid::next_read_capacity(reader, capacity);
    points.resize(3 * capacity);
    angles.resize(capacity);
    result = sphgrid::grid_file_reader_step(reader, points.data(), points.size(), angles.data(), angles.size(),
                                          progress);
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen(scratch_file().c_str(), "wb");
  if (file == nullptr) return 0;
  std::fwrite(data, 1, size, file);
  std::fclose(file);
  sphgrid::GridFileContents contents;
  const sphgrid::ReadResult from_file = sphgrid::read_grid_file(scratch_file().c_str(), contents);
  const bool file_accepted = !from_file.error;
  if (file_accepted) check_accepted(contents, data, size);
  std::vector<double> points, angles;
  const sphgrid::ReadResult fed = read_fed(data, size, points, angles);
  if (fed.error != from_file.error || fed.line != from_file.line || fed.expected != from_file.expected) std::abort();
  if (file_accepted) {
    points.resize(contents.points.size());
    angles.resize(contents.angles.size());
    if (!(contents.points == points && contents.angles == angles)) std::abort();
  }
  // The same bytes through a pipe, whose size the reader cannot know.
  int ends[2];
  if (size < 60000 && pipe(ends) == 0) {
    if (write(ends[1], data, size) != static_cast<ssize_t>(size)) std::abort();
    close(ends[1]);
    const std::string path = "/proc/self/fd/" + std::to_string(ends[0]);
    sphgrid::GridFileContents piped;
    const bool accepted = !sphgrid::read_grid_file(path.c_str(), piped).error;
    close(ends[0]);
    // The same bytes get the same verdict either way.
    if (accepted != file_accepted) std::abort();
    if (accepted) check_accepted(piped, data, size);
  }
  return 0;
}
