// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// reader_bench [--runs R] [--seed S] [B ...]: sphgrid's reader beside the read(2)
// floor and a plain std::from_chars peer, in one process.
//
// For each B (default 256 1024 2048) the library writes the grid file into
// a fresh temporary folder and waits for it to reach the disk; one untimed
// pass makes sure it is in the page cache. Then R rounds (default 5), each
// running these six once, in an order shuffled afresh per round (the seed
// is printed and can be given), so that no reader always follows another
// (a read right after one that freed much memory finds its pages slower or
// faster to touch):
//   first touch the arrays' bytes (3*N*N + N*N doubles) allocated and
//               touched as sphgrid::read_grid_file allocates them (2 MiB
//               aligned, MADV_HUGEPAGE), a write per 4 KiB page, then freed;
//   floor       read(2) of the whole file in 1 MiB blocks into one block;
//   fresh       each reader makes its memory for the read, as a one-off
//               read does: the peer reads the whole file into a fresh
//               std::string, then std::from_chars for every number into
//               fresh zero-initialised vectors, no checks;
//               sphgrid::read_grid_file, every line checked;
//   resident    the same parsers into memory made and faulted in once
//               before the rounds: the peer's text and vectors, and the
//               arrays sphgrid's step API (begin_grid_file_reader,
//               read_grid_file_body) reads into; each parser's own speed,
//               without the machine's cost of fresh pages.
// Printed: the best and the median rate of each reader (GB/s, 10^9 bytes of
// file per second), sphgrid's as a multiple of the peer's in each mode
// (best to best, median to median), the first touch's time and rate (of
// the arrays' bytes). Then the peak memory of one sphgrid read, in a fresh
// process of this program (--peak PATH): the growth of its peak resident
// set (VmHWM) beyond the arrays.
//
// reader_bench --time READER PATH, READER from_chars or sphgrid: one fresh
// read of an existing file, its seconds printed (for
// bench/python_reader_vs_peer.py, which alternates it with the Python reader).
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iterator>
#include <random>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "grid/huge_pages.h"
#include "arguments.h"
#include "sphgrid/grid/grid.h"
#include "sphgrid/gridfile/gridfile.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kBlock = 1024 * 1024;

// Keeps the optimiser from dropping a reader's work.
volatile double sink = 0;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool read_floor(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  std::vector<char> block(kBlock);
  std::uint64_t total = 0;
  for (ssize_t got; (got = read(fd, block.data(), block.size())) > 0;) total += static_cast<std::uint64_t>(got);
  close(fd);
  sink = static_cast<double>(total) + block[0];
  return true;
}

bool read_whole(const std::string& path, std::string& text) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  text.resize(fs::file_size(path));
  std::size_t done = 0;
  for (ssize_t got; done < text.size() && (got = read(fd, text.data() + done, text.size() - done)) > 0;) {
    done += static_cast<std::size_t>(got);
  }
  close(fd);
  return done == text.size();
}

// The header's N; p moves past it.
std::size_t from_chars_side(const char*& p, const char* end) {
  long marker = 0;
  long N = 0;
  p = std::from_chars(p, end, marker).ptr + 1;
  p = std::from_chars(p, end, N).ptr + 1;
  return static_cast<std::size_t>(N);
}

// from_chars for each number, skipping the one separator after it.
bool from_chars_numbers(const char* p, const char* end, std::vector<double>& points, std::vector<double>& angles) {
  for (double& value : points) p = std::from_chars(p, end, value).ptr + 1;
  for (double& value : angles) p = std::from_chars(p, end, value).ptr + 1;
  sink = angles.empty() ? 0.0 : points.back() + angles.back();
  return p == end;
}

// What a user might write first: the whole text, then from_chars for each number.
bool read_from_chars(const std::string& path) {
  std::string text;
  if (!read_whole(path, text)) return false;
  const char* p = text.data();
  const std::size_t N = from_chars_side(p, text.data() + text.size());
  std::vector<double> points(3 * N * N);
  std::vector<double> angles(N * N);
  return from_chars_numbers(p, text.data() + text.size(), points, angles);
}

bool read_sphgrid(const std::string& path) {
  sphgrid::GridFileContents contents;
  const sphgrid::ReadResult result = sphgrid::read_grid_file(path.c_str(), contents);
  if (result.error) {
    std::fprintf(stderr, "%s\n", sphgrid::read_failure_message(result, path.c_str()).c_str());
    return false;
  }
  sink = contents.points.empty() ? 0.0 : contents.points[contents.points.size() - 1];
  return true;
}

struct FreeMemory {
  void operator()(double* values) const noexcept { std::free(values); }
};
using Doubles = std::unique_ptr<double[], FreeMemory>;

// count doubles as sphgrid::read_grid_file allocates its arrays: whole
// 2 MiB pages, 2 MiB aligned, with the hint that they may be huge pages.
Doubles allocate_as_the_reader(std::size_t count) {
  const std::size_t bytes = std::max<std::size_t>(count, 1) * sizeof(double);
  if (bytes < sphgrid::detail::kHugePage) return Doubles(static_cast<double*>(std::malloc(bytes)));
  return Doubles(static_cast<double*>(sphgrid::detail::allocate_in_huge_pages(bytes)));
}

// A write to each 4 KiB page of the doubles: the faults that make them.
void touch(double* values, std::size_t count) {
  volatile double* pages = values;
  for (std::size_t k = 0; k < count; k += 4096 / sizeof(double)) pages[k] = 0.0;
}

// Memory made and faulted in once, reused by every resident read.
struct Resident {
  std::size_t cells = 0;
  std::string text;  // the peer's
  std::vector<double> peer_points;
  std::vector<double> peer_angles;
  Doubles points;  // sphgrid's
  Doubles angles;
};

bool make_resident(const std::string& path, std::size_t N, Resident& resident) {
  resident.cells = N * N;
  resident.text.resize(fs::file_size(path));
  resident.peer_points.resize(3 * resident.cells);
  resident.peer_angles.resize(resident.cells);
  resident.points = allocate_as_the_reader(3 * resident.cells);
  resident.angles = allocate_as_the_reader(resident.cells);
  if (!resident.points || !resident.angles) return false;
  touch(resident.points.get(), 3 * resident.cells);
  touch(resident.angles.get(), resident.cells);
  return true;
}

bool read_from_chars_resident(const std::string& path, Resident& resident) {
  if (!read_whole(path, resident.text)) return false;
  const char* p = resident.text.data();
  const char* end = p + resident.text.size();
  const std::size_t N = from_chars_side(p, end);
  return N * N == resident.cells && from_chars_numbers(p, end, resident.peer_points, resident.peer_angles);
}

bool read_sphgrid_resident(const std::string& path, Resident& resident) {
  sphgrid::GridFileReader reader;
  sphgrid::ReadResult result = sphgrid::begin_grid_file_reader(reader, path.c_str());
  const auto N = static_cast<std::size_t>(sphgrid::grid_file_side(reader));
  if (!result.error && N * N == resident.cells) {
    result = sphgrid::read_grid_file_body(reader, resident.points.get(), 3 * resident.cells, resident.angles.get(),
                                          resident.cells);
  }
  if (result.error) {
    std::fprintf(stderr, "%s\n", sphgrid::read_failure_message(result, path.c_str()).c_str());
    return false;
  }
  sink = resident.cells != 0 ? resident.points[3 * resident.cells - 1] : 0.0;
  return N * N == resident.cells;
}

// The arrays of N*N points and angles allocated, touched and freed.
bool first_touch(std::size_t cells) {
  Doubles points = allocate_as_the_reader(3 * cells);
  Doubles angles = allocate_as_the_reader(cells);
  if (!points || !angles) return false;
  touch(points.get(), 3 * cells);
  touch(angles.get(), cells);
  return true;
}

double best(const std::vector<double>& rates) { return *std::max_element(rates.begin(), rates.end()); }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The process's peak resident set (VmHWM), which, unlike getrusage's
// ru_maxrss, starts afresh at exec rather than keeping the spawner's.
long peak_kib() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
  }
  std::fclose(status);
  return kib;
}

// In the fresh process: the peak's growth over one read, and the arrays'.
int report_peak(const char* path) {
  const long before = peak_kib();
  sphgrid::GridFileContents contents;
  if (sphgrid::read_grid_file(path, contents).error) return 1;
  const long after = peak_kib();
  const double arrays_mib = static_cast<double>((contents.points.size() + contents.angles.size()) * sizeof(double)) /
                            (1024.0 * 1024.0);
  const double growth_mib = static_cast<double>(after - before) / 1024.0;
  std::printf("  peak memory of one read: arrays %.1f MiB + %.1f MiB\n", arrays_mib, growth_mib - arrays_mib);
  std::fflush(stdout);
  return before < 0 ? 1 : 0;
}

bool run_peak_child(const std::string& path) {
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string flag = "--peak";
  std::string file = path;
  char* argv[] = {self.data(), flag.data(), file.data(), nullptr};
  pid_t child = 0;
  if (posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void print_rates(const char* mode, const std::vector<double>& peer, const std::vector<double>& reader) {
  std::printf("  %-9s from_chars %.2f / %.2f  sphgrid %.2f / %.2f  sphgrid / from_chars %.1fx / %.1fx\n", mode,
              best(peer), median(peer), best(reader), median(reader), best(reader) / best(peer),
              median(reader) / median(peer));
}

bool bench(std::int32_t B, int runs, std::mt19937& shuffler, const fs::path& dir) {
  const std::string path = (dir / ("grid" + std::to_string(B) + ".txt")).string();
  if (const sphgrid::SaveResult saved = sphgrid::save_grid_file(path.c_str(), B); saved.error) {
    std::fprintf(stderr, "%s\n", sphgrid::save_failure_message(saved, path.c_str()).c_str());
    return false;
  }
  // Written back before the clock starts, so that no writeback runs beside
  // the readers.
  if (const int fd = open(path.c_str(), O_RDONLY); fd < 0 || fsync(fd) != 0 || close(fd) != 0) return false;
  const double bytes = static_cast<double>(fs::file_size(path));
  const auto N = static_cast<std::size_t>(2 * B);
  Resident resident;
  if (!read_floor(path) || !make_resident(path, N, resident)) return false;
  std::vector<double> floor, fresh_peer, fresh_sphgrid, resident_peer, resident_sphgrid, touch_seconds;
  // The rate of one call, pushed onto rates; false when it fails.
  const auto timed = [&](std::vector<double>& rates, auto&& read) {
    const Clock::time_point start = Clock::now();
    if (!read()) return false;
    rates.push_back(bytes / seconds_since(start) / 1e9);
    return true;
  };
  // The six steps of a round; false when one fails.
  const auto step = [&](int which) {
    switch (which) {
      case 0: {
        const Clock::time_point start = Clock::now();
        if (!first_touch(N * N)) return false;
        touch_seconds.push_back(seconds_since(start));
        return true;
      }
      case 1: return timed(floor, [&] { return read_floor(path); });
      case 2: return timed(fresh_peer, [&] { return read_from_chars(path); });
      case 3: return timed(fresh_sphgrid, [&] { return read_sphgrid(path); });
      case 4: return timed(resident_peer, [&] { return read_from_chars_resident(path, resident); });
      default: return timed(resident_sphgrid, [&] { return read_sphgrid_resident(path, resident); });
    }
  };
  int order[] = {0, 1, 2, 3, 4, 5};
  for (int run = 0; run < runs; ++run) {
    std::shuffle(std::begin(order), std::end(order), shuffler);
    for (const int which : order) {
      if (!step(which)) return false;
    }
  }
  const double array_bytes = static_cast<double>(4 * N * N * sizeof(double));
  const double touch_best = *std::min_element(touch_seconds.begin(), touch_seconds.end());
  const double touch_median = median(touch_seconds);
  std::printf("B = %d (%.0f MB), %d rounds, GB/s of file best / median:  floor %.2f / %.2f\n", B, bytes / 1e6,
              runs, best(floor), median(floor));
  print_rates("fresh", fresh_peer, fresh_sphgrid);
  print_rates("resident", resident_peer, resident_sphgrid);
  std::printf("  first touch of the arrays' %.0f MiB: %.1f / %.1f ms (%.2f / %.2f GB/s of arrays)\n",
              array_bytes / (1024.0 * 1024.0), 1e3 * touch_best, 1e3 * touch_median, array_bytes / touch_best / 1e9,
              array_bytes / touch_median / 1e9);
  std::fflush(stdout);
  resident = Resident{};
  const bool peak = run_peak_child(path);
  fs::remove(path);
  return peak;
}

}  // namespace

// One timed read of path by the reader named.
int report_time(const char* reader, const std::string& path) {
  bool (*read)(const std::string&) = std::strcmp(reader, "from_chars") == 0 ? read_from_chars
                                     : std::strcmp(reader, "sphgrid") == 0  ? read_sphgrid
                                                                            : nullptr;
  if (read == nullptr) return 2;
  const Clock::time_point start = Clock::now();
  if (!read(path)) return 1;
  std::printf("%.6f\n", seconds_since(start));
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--peak") == 0) return report_peak(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], "--time") == 0) return report_time(argv[2], argv[3]);
  int runs = 5;
  std::uint32_t seed = std::random_device{}();
  std::vector<std::int32_t> sides;
  for (int n = 1; n < argc; ++n) {
    long long number = 0;
    const bool has_value = n + 1 < argc;
    if (std::strcmp(argv[n], "--runs") == 0 && has_value && sphgrid_bench::read_integer(argv[n + 1], 1, 1000000, &number)) {
      runs = static_cast<int>(number);
      ++n;
    } else if (std::strcmp(argv[n], "--seed") == 0 && has_value &&
               sphgrid_bench::read_integer(argv[n + 1], 0, 0xFFFFFFFFLL, &number)) {
      seed = static_cast<std::uint32_t>(number);
      ++n;
    } else if (sphgrid_bench::read_integer(argv[n], 0, sphgrid::kMaxGridParameter, &number)) {
      sides.push_back(static_cast<std::int32_t>(number));
    } else {
      std::fprintf(stderr, "usage: reader_bench [--runs R] [--seed S] [B ...]  (R >= 1, 0 <= B <= %d; not \"%s\")\n",
                   sphgrid::kMaxGridParameter, argv[n]);
      return 2;
    }
  }
  if (sides.empty()) sides = {256, 1024, 2048};
  std::string dir = (fs::temp_directory_path() / "sphgrid-reader-bench-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) return 1;
  std::printf("each round's order shuffled (--seed %u)\n", seed);
  std::mt19937 shuffler(seed);
  bool ok = true;
  for (const std::int32_t B : sides) ok = ok && bench(B, runs, shuffler, dir);
  fs::remove_all(dir);
  return ok ? 0 : 1;
}
