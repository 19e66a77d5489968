// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// A write lease this process holds on a file for a test (F_SETLEASE), with
// SIGIO, which its break would send, ignored meanwhile; both undone at the
// end.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

struct ScopedWriteLease {
  ScopedWriteLease() = default;
  ScopedWriteLease(const ScopedWriteLease&) = delete;
  ScopedWriteLease& operator=(const ScopedWriteLease&) = delete;
  ~ScopedWriteLease() { release(); }
  void release() {
    if (fd < 0) return;
    fcntl(fd, F_SETLEASE, F_UNLCK);
    close(fd);
    signal(SIGIO, previous_sigio);
    fd = -1;
  }
  int fd = -1;
  sighandler_t previous_sigio = SIG_DFL;
};

// Takes the lease; false, with the reason in *why, where there are none.
inline bool take_write_lease(const std::string& file, ScopedWriteLease* lease, std::string* why) {
  const int fd = open(file.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    *why = std::strerror(errno);
    return false;
  }
  const sighandler_t previous = signal(SIGIO, SIG_IGN);
  if (fcntl(fd, F_SETLEASE, F_WRLCK) != 0) {
    *why = std::strerror(errno);
    signal(SIGIO, previous);
    close(fd);
    return false;
  }
  lease->fd = fd;
  lease->previous_sigio = previous;
  return true;
}
