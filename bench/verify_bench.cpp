// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// verify_bench [--runs R] [B ...]: sphgrid::verify_grid_file beside cmp(1)
// of the same file and a copy, side by side in one process.
//
// For each B (default 1024 2048) the library writes the grid file and a
// copy of it into a fresh temporary folder; one untimed pass of each reads
// both into the page cache. Then R rounds (default 9), each timing, in
// turn and in alternating order, verify_grid_file(path), which regenerates
// the tool's bytes for the header's N and compares them as it reads, and
// `cmp FILE COPY`, which reads two files and compares them. Printed: the
// median time and rate (GB/s, 10^9 bytes of the file per second) of each,
// and the median of the rounds' ratios verify / cmp.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "arguments.h"
#include "sphgrid/grid/grid.h"
#include "sphgrid/gridfile/gridfile.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool cmp_same(const fs::path& a, const fs::path& b) {
  std::string first = a.string();
  std::string second = b.string();
  char name[] = "cmp";
  char quiet[] = "-s";
  char* argv[] = {name, quiet, first.data(), second.data(), nullptr};
  pid_t child = 0;
  if (posix_spawnp(&child, "cmp", nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool verified(const fs::path& path) { return sphgrid::verify_grid_file(path.c_str()).matches; }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

bool bench(std::int32_t B, int runs, const fs::path& dir) {
  const fs::path path = dir / ("grid" + std::to_string(B) + ".txt");
  const fs::path copy = dir / ("copy" + std::to_string(B) + ".txt");
  if (sphgrid::save_grid_file(path.c_str(), B).error || sphgrid::save_grid_file(copy.c_str(), B).error) return false;
  if (!verified(path) || !cmp_same(path, copy)) return false;  // and both are in the page cache
  const double bytes = static_cast<double>(fs::file_size(path));
  std::vector<double> verify_times, cmp_times, ratios;
  for (int round = 0; round < runs; ++round) {
    double verify_time = 0;
    double cmp_time = 0;
    for (int turn = 0; turn < 2; ++turn) {
      const auto start = std::chrono::steady_clock::now();
      if ((turn == round % 2) ? !verified(path) : !cmp_same(path, copy)) return false;
      ((turn == round % 2) ? verify_time : cmp_time) = seconds_since(start);
    }
    verify_times.push_back(verify_time);
    cmp_times.push_back(cmp_time);
    ratios.push_back(verify_time / cmp_time);
  }
  const double verify = median(verify_times);
  const double cmp = median(cmp_times);
  std::printf("B = %d (%.0f MB), %d rounds: verify_grid_file %.3f s (%.2f GB/s), cmp %.3f s (%.2f GB/s), "
              "median ratio verify / cmp %.2f\n",
              B, bytes / 1e6, runs, verify, bytes / verify / 1e9, cmp, bytes / cmp / 1e9, median(ratios));
  fs::remove(path);
  fs::remove(copy);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 9;
  std::vector<std::int32_t> sides;
  for (int n = 1; n < argc; ++n) {
    long long number = 0;
    if (std::strcmp(argv[n], "--runs") == 0 && n + 1 < argc && sphgrid_bench::read_integer(argv[n + 1], 1, 1000000, &number)) {
      runs = static_cast<int>(number);
      ++n;
    } else if (sphgrid_bench::read_integer(argv[n], 0, sphgrid::kMaxGridParameter, &number)) {
      sides.push_back(static_cast<std::int32_t>(number));
    } else {
      std::fprintf(stderr, "usage: verify_bench [--runs R] [B ...]  (R >= 1, 0 <= B <= %d; not \"%s\")\n",
                   sphgrid::kMaxGridParameter, argv[n]);
      return 2;
    }
  }
  if (sides.empty()) sides = {1024, 2048};
  std::string dir = (fs::temp_directory_path() / "verify_bench.XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) return 1;
  bool ok = true;
  for (const std::int32_t B : sides) ok = ok && bench(B, runs, dir);
  fs::remove_all(dir);
  if (!ok) std::fprintf(stderr, "verify_bench: a file could not be written, verified or compared\n");
  return ok ? 0 : 1;
}
