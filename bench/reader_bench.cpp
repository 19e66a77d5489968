// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// reader_bench [--runs R] [B ...]: sphgrid::read_grid_file beside the
// read(2) floor and a plain std::from_chars peer, in one process.
//
// For each B (default 256 1024 2048) the library writes the grid file into
// a fresh temporary folder and waits for it to reach the disk; one untimed
// pass makes sure it is in the page cache.
// Then R rounds (default 5), each running the three readers in turn:
//   floor      read(2) of the whole file in 1 MiB blocks into one block;
//   from_chars the whole file read into memory, then std::from_chars for
//              every number into zero-initialised vectors, no checks;
//   sphgrid    sphgrid::read_grid_file, every line checked.
// Printed: the best and the median rate of each (GB/s, 10^9 bytes of file
// per second), and sphgrid's as a multiple of the peer's and a fraction of
// the floor's, best to best and median to median. Then the peak memory of one sphgrid read, in a fresh process of
// this program (--peak PATH): the growth of its peak resident set (VmHWM)
// beyond the arrays (3*N*N + N*N doubles).
//
// reader_bench --time READER PATH, READER from_chars or sphgrid: one read
// of an existing file, its seconds printed (for bench/python_reader_vs_peer.py,
// which alternates it with the Python reader).
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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

// What a user might write first: the whole text, then from_chars for each
// number, skipping the one separator after it.
bool read_from_chars(const std::string& path) {
  std::string text;
  if (!read_whole(path, text)) return false;
  const char* p = text.data();
  const char* end = p + text.size();
  long marker = 0;
  long N = 0;
  p = std::from_chars(p, end, marker).ptr + 1;
  p = std::from_chars(p, end, N).ptr + 1;
  const auto cells = static_cast<std::size_t>(N) * static_cast<std::size_t>(N);
  std::vector<double> points(3 * cells);
  std::vector<double> angles(cells);
  for (double& value : points) p = std::from_chars(p, end, value).ptr + 1;
  for (double& value : angles) p = std::from_chars(p, end, value).ptr + 1;
  sink = cells != 0 ? points[3 * cells - 1] + angles[cells - 1] : 0.0;
  return p == end;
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

bool bench(std::int32_t B, int runs, const fs::path& dir) {
  const std::string path = (dir / ("grid" + std::to_string(B) + ".txt")).string();
  if (const sphgrid::SaveResult saved = sphgrid::save_grid_file(path.c_str(), B); saved.error) {
    std::fprintf(stderr, "%s\n", sphgrid::save_failure_message(saved, path.c_str()).c_str());
    return false;
  }
  // Written back before the clock starts, so that no writeback runs beside
  // the readers.
  if (const int fd = open(path.c_str(), O_RDONLY); fd < 0 || fsync(fd) != 0 || close(fd) != 0) return false;
  const double bytes = static_cast<double>(fs::file_size(path));
  struct Reader {
    const char* name;
    bool (*read)(const std::string&);
    std::vector<double> rates;
  } readers[] = {{"floor", read_floor, {}}, {"from_chars", read_from_chars, {}}, {"sphgrid", read_sphgrid, {}}};
  if (!read_floor(path)) return false;
  for (int run = 0; run < runs; ++run) {
    for (Reader& reader : readers) {
      const Clock::time_point start = Clock::now();
      if (!reader.read(path)) return false;
      reader.rates.push_back(bytes / seconds_since(start) / 1e9);
    }
  }
  std::printf("B = %d (%.0f MB), GB/s best / median:", B, bytes / 1e6);
  for (const Reader& reader : readers) {
    std::printf("  %s %.2f / %.2f", reader.name, best(reader.rates), median(reader.rates));
  }
  std::printf("\n  sphgrid / from_chars = %.1fx / %.1fx, sphgrid / floor = %.2f / %.2f\n",
              best(readers[2].rates) / best(readers[1].rates), median(readers[2].rates) / median(readers[1].rates),
              best(readers[2].rates) / best(readers[0].rates), median(readers[2].rates) / median(readers[0].rates));
  std::fflush(stdout);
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
  std::vector<std::int32_t> sides;
  for (int n = 1; n < argc; ++n) {
    if (std::strcmp(argv[n], "--runs") == 0 && n + 1 < argc) {
      runs = std::atoi(argv[++n]);
    } else {
      sides.push_back(static_cast<std::int32_t>(std::atoi(argv[n])));
    }
  }
  if (sides.empty()) sides = {256, 1024, 2048};
  std::string dir = (fs::temp_directory_path() / "sphgrid-reader-bench-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) return 1;
  bool ok = true;
  for (const std::int32_t B : sides) ok = ok && bench(B, runs, dir);
  fs::remove_all(dir);
  return ok ? 0 : 1;
}
