// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// For a forked child that checks a call under a tight memory limit: caps
// the process's address space at what it maps now plus extra bytes.
#pragma once

#include <cstddef>
#include <fstream>

#include <sys/resource.h>
#include <unistd.h>

// False when the limit could not be set.
inline bool cap_address_space(rlim_t extra) {
  std::ifstream status("/proc/self/statm");
  std::size_t pages = 0;
  status >> pages;
  const rlim_t limit = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + extra;
  const rlimit cap{limit, limit};
  return setrlimit(RLIMIT_AS, &cap) == 0;
}
