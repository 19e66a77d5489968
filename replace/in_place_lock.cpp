// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
#include "in_place_lock.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "posix_errors.h"
#include "sphgrid/grid/error.h"
#include "undo_records.h"

namespace sphgrid::detail {
namespace {

constexpr off_t kGapByte = off_t{1} << 62;
constexpr off_t kTurnByte = kGapByte + 1;
constexpr long kPollNanoseconds = 5'000'000;
constexpr int kFlockRounds = 4;
constexpr double kNoticeSeconds = 1.0;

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

// The lock that a write lock on [start, start + length) would meet; a probe
// that fails reads as a foreign lock.
struct flock lock_in_the_way(int fd, off_t start, off_t length) {
  struct flock probe = write_lock(start, length);
  if (lock_command(fd, F_OFD_GETLK, F_GETLK, &probe) != 0) probe = write_lock(0, 0);
  return probe;
}

bool is_exactly(const struct flock& lock, off_t start, off_t length) {
  return lock.l_type == F_WRLCK && lock.l_start == start && lock.l_len == length;
}

// Whether the turn is held as a run of this library holds it. Between its
// two locks, a run holds the turn and not yet the data. A turn let go since
// the attempt that met it counts as a run's, so that the caller tries again.
bool held_by_a_run(int fd) {
  const struct flock turn = lock_in_the_way(fd, kTurnByte, 1);
  if (turn.l_type == F_UNLCK) return true;
  if (!is_exactly(turn, kTurnByte, 1)) return false;
  if (lock_in_the_way(fd, kGapByte, 1).l_type != F_UNLCK) return false;
  const struct flock data = lock_in_the_way(fd, 0, kGapByte);
  return data.l_type == F_UNLCK || is_exactly(data, 0, kGapByte);
}

double seconds_since(const timespec& start) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec - start.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec - start.tv_nsec);
}

void write_notice(const char* notice) {
  const std::size_t length = std::strlen(notice);
  for (std::size_t done = 0; done < length;) {
    const ssize_t wrote = write(STDERR_FILENO, notice + done, length - done);
    if (wrote <= 0 && errno != EINTR) return;
    if (wrote > 0) done += static_cast<std::size_t>(wrote);
  }
}

// Whether this process holds the turn itself, in another save: waiting
// for it would never end (open-file-description locks conflict within a
// process too).
bool turn_held_here(int fd) {
  struct stat file;
  return fstat(fd, &file) == 0 && is_written_in_place_here(file);
}

// The turn byte, waited for by polling while another run holds it, with
// the notice written once after a second. A signal during the wait ends it
// with EINTR, as a blocking wait would.
std::error_code take_turn(int fd, const char* wait_notice, bool* unsupported) {
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  bool noticed = wait_notice == nullptr;
  for (;;) {
    struct flock turn = write_lock(kTurnByte, 1);
    if (lock_command(fd, F_OFD_SETLK, F_SETLK, &turn) == 0) return {};
    // No locks past this file system's size (EINVAL), or none at all (ENOLCK:
    // NFS without its lock daemon): written unlocked, as the shell writes it.
    if (errno == EINVAL || errno == ENOLCK) {
      *unsupported = true;
      return {};
    }
    if (!is_conflict(errno)) return last_errno_code();
    if (!held_by_a_run(fd)) return make_error_code(errc::file_locked);
    if (turn_held_here(fd)) return std::make_error_code(std::errc::resource_deadlock_would_occur);
    if (!noticed && seconds_since(start) >= kNoticeSeconds) {
      write_notice(wait_notice);
      noticed = true;
    }
    const timespec pause{0, kPollNanoseconds};
    if (nanosleep(&pause, nullptr) != 0) return last_errno_code();
  }
}

// A flock(2) that stays held is another program's: runs of this library
// hold one on a file written in place only while they hold the turn, and a
// replacing run only for the moment between its rename and its unlock.
std::error_code take_flock(int fd) {
  for (int round = 0; round < kFlockRounds; ++round) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return {};
    if (errno == ENOLCK || errno == EINVAL || errno == EOPNOTSUPP) return {};  // no flock here
    if (errno != EWOULDBLOCK) return last_errno_code();
    const timespec pause{0, kPollNanoseconds};
    if (nanosleep(&pause, nullptr) != 0) return last_errno_code();
  }
  return make_error_code(errc::file_locked);
}

}  // namespace

std::error_code lock_in_place(int fd, const char* wait_notice) noexcept {
  bool unsupported = false;
  if (const std::error_code error = take_turn(fd, wait_notice, &unsupported)) return error;
  if (!unsupported) {
    struct flock data = write_lock(0, kGapByte);
    if (lock_command(fd, F_OFD_SETLK, F_SETLK, &data) != 0 && errno != EINVAL && errno != ENOLCK) {
      return is_conflict(errno) ? make_error_code(errc::file_locked) : last_errno_code();
    }
  }
  return take_flock(fd);
}

}  // namespace sphgrid::detail
