// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
#include "in_place_lock.h"

#include <fcntl.h>

#include "posix_errors.h"
#include "sphgrid/grid/error.h"

namespace sphgrid::detail {
namespace {

constexpr off_t kGapByte = off_t{1} << 62;
constexpr off_t kTurnByte = kGapByte + 1;

struct flock write_lock(off_t start, off_t length) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  return lock;
}

bool is_conflict(int error) { return error == EAGAIN || error == EACCES; }

// Open-file-description locks where the kernel has them (a second save in
// this process then conflicts too), process locks otherwise.
int lock_command(int fd, int ofd_command, int process_command, struct flock* lock) {
  const int result = fcntl(fd, ofd_command, lock);
  if (result == 0 || errno != EINVAL) return result;
  return fcntl(fd, process_command, lock);
}

bool gap_is_locked(int fd) {
  struct flock probe = write_lock(kGapByte, 1);
  if (lock_command(fd, F_OFD_GETLK, F_GETLK, &probe) != 0) return true;
  return probe.l_type != F_UNLCK;
}

}  // namespace

std::error_code lock_in_place(int fd) {
  struct flock turn = write_lock(kTurnByte, 1);
  if (lock_command(fd, F_OFD_SETLK, F_SETLK, &turn) != 0) {
    if (errno == EINVAL) return {};  // no locks past this file system's size: written unlocked
    if (!is_conflict(errno)) return last_errno_code();
    if (gap_is_locked(fd)) return make_error_code(errc::file_locked);
    // Another run of this library holds the turn: wait for its end (an
    // interrupt ends the wait with EINTR).
    turn = write_lock(kTurnByte, 1);
    if (lock_command(fd, F_OFD_SETLKW, F_SETLKW, &turn) != 0) return last_errno_code();
  }
  struct flock data = write_lock(0, kGapByte);
  if (lock_command(fd, F_OFD_SETLK, F_SETLK, &data) != 0) {
    if (errno == EINVAL) return {};
    return is_conflict(errno) ? make_error_code(errc::file_locked) : last_errno_code();
  }
  return {};
}

}  // namespace sphgrid::detail
