// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The output seam: POSIX and Linux calls where the system has them, plain
// fopen elsewhere.
#include "gridfile/output_file.h"

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "sphgrid/gridfile/gridfile.h"

#if defined(__unix__) || defined(__APPLE__)
#define SPHGRID_POSIX_OUTPUT 1
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#endif

#ifdef SPHGRID_POSIX_OUTPUT
namespace sphgrid::detail {
namespace {

// What an interrupt must undo, readable from a signal handler.
enum : int { kNothingToUndo = 0, kRemoveTemp = 1, kUndoInPlace = 2 };
volatile std::sig_atomic_t g_undo = kNothingToUndo;
char g_undo_path[PATH_MAX];
volatile std::sig_atomic_t g_undo_fd = -1;

constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void undo_and_die(int signal_number) {
  // Only async-signal-safe calls here. SA_RESETHAND has restored the
  // default action and SA_NODEFER lets raise deliver it at once.
  if (g_undo == kRemoveTemp) unlink(g_undo_path);
  if (g_undo == kUndoInPlace && unlink(g_undo_path) != 0 && ftruncate(g_undo_fd, 0) != 0) {
    // Neither removed nor emptied; nothing more can be done while dying.
  }
  raise(signal_number);
}

// Blocks the interrupts while a file name and the undo record change
// together, so that a signal never finds one without the other.
struct InterruptBlock {
  sigset_t previous;
};

InterruptBlock block_interrupts() {
  sigset_t blocked;
  sigemptyset(&blocked);
  for (const int signal_number : kInterrupts) sigaddset(&blocked, signal_number);
  InterruptBlock block;
  sigprocmask(SIG_BLOCK, &blocked, &block.previous);
  return block;
}

void unblock_interrupts(const InterruptBlock& block) { sigprocmask(SIG_SETMASK, &block.previous, nullptr); }

void record_undo(int what, const std::string& path, int fd) {
  g_undo = kNothingToUndo;
  if (path.size() >= sizeof g_undo_path) return;  // cannot be recorded; only the rare signal is affected
  std::memcpy(g_undo_path, path.c_str(), path.size() + 1);
  g_undo_fd = fd;
  g_undo = what;
}

void undo_by_removing(const std::string& path) { record_undo(kRemoveTemp, path, -1); }

// Written in place, the old file is gone already: remove the partial one,
// or empty it where its directory forbids that.
void undo_in_place(const std::string& path, int fd) { record_undo(kUndoInPlace, path, fd); }

void nothing_to_undo() { g_undo = kNothingToUndo; }

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string name_in_directory(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Magic links under /proc (/dev/stdout, /dev/fd/N) name an open file, not a
// place in a directory, so what they lead to is written directly.
bool lives_in_proc(const std::string& link) {
  char resolved[PATH_MAX];
  if (realpath(directory_of(link).c_str(), resolved) == nullptr) return false;
  return std::strncmp(resolved, "/proc/", 6) == 0 || std::strcmp(resolved, "/proc") == 0;
}

enum class Resolution { replace, direct };

// Follows symbolic links from path to the file to replace (which need not
// exist: a dangling link's target is created).
Resolution resolve_target(const char* path, std::string* target) {
  std::string current = path;
  if (current.empty()) return Resolution::direct;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat status;
    if (lstat(current.c_str(), &status) != 0) {
      *target = current;
      return errno == ENOENT ? Resolution::replace : Resolution::direct;
    }
    if (S_ISREG(status.st_mode)) {
      *target = current;
      return Resolution::replace;
    }
    if (!S_ISLNK(status.st_mode) || lives_in_proc(current)) return Resolution::direct;
    char link[PATH_MAX];
    const ssize_t length = readlink(current.c_str(), link, sizeof link - 1);
    if (length < 0) return Resolution::direct;
    link[length] = '\0';
    current = link[0] == '/' ? std::string(link) : directory_of(current) + "/" + link;
  }
  return Resolution::direct;  // a loop: opening the path reports it
}

// A fresh hidden name beside the target: ".NAME.sphgrid-XXXXXXXX".
std::string temp_name_for(const std::string& target) {
  static unsigned counter = 0;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  unsigned long mix = static_cast<unsigned long>(now.tv_nsec) ^ (static_cast<unsigned long>(getpid()) << 16) ^
                      (static_cast<unsigned long>(++counter) * 2654435761UL);
  char suffix[9];
  for (char& c : suffix) {
    c = "abcdefghijklmnopqrstuvwxyz0123456789"[mix % 36];
    mix = mix / 36 + 0x9E3779B9UL * static_cast<unsigned long>(c);
  }
  suffix[8] = '\0';
  // Leaves room in a 255-byte file name for the dot and the suffix.
  const std::string name = name_in_directory(target).substr(0, 200);
  return directory_of(target) + "/." + name + ".sphgrid-" + suffix;
}

bool proc_fd_links_work() { return access("/proc/self/fd", X_OK) == 0; }

std::string proc_fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

int create_unnamed(const OutputFile& output) {
#ifdef O_TMPFILE
  if (!proc_fd_links_work()) return -1;
  const mode_t mode = output.target_existed ? (output.target_mode & 0777) : 0666;
  return open(directory_of(output.target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
#else
  (void)output;
  return -1;
#endif
}

// Creates the named file and records it for an interrupt in one step.
int create_named(OutputFile* output) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = temp_name_for(output->target);
    const InterruptBlock block = block_interrupts();
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      output->temp = std::move(name);
      undo_by_removing(output->temp);
    }
    const int error = errno;
    unblock_interrupts(block);
    if (fd >= 0 || error != EEXIST) {
      errno = error;
      return fd;
    }
  }
  errno = EEXIST;
  return -1;
}

mode_t current_umask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// The old file's permission bits, owner and group where they may be set;
// 0666 less the umask for a new file.
void give_target_attributes(const OutputFile& output, int fd) {
  if (!output.target_existed) {
    if (output.kind == OutputKind::named) fchmod(fd, 0666 & ~current_umask());
    return;
  }
  const auto owner = static_cast<uid_t>(output.target_owner);
  const auto group = static_cast<gid_t>(output.target_group);
  if (fchown(fd, owner, group) != 0 && fchown(fd, static_cast<uid_t>(-1), group) != 0) {
    // Not allowed: the new file keeps this process's owner and group.
  }
  fchmod(fd, static_cast<mode_t>(output.target_mode));
}

// The writer hands over whole blocks, so the stream keeps no buffer of its
// own: each block is one write call.
void make_unbuffered(std::FILE* stream) { std::setvbuf(stream, nullptr, _IONBF, 0); }

int stream_for(int fd, OutputFile* output) {
  output->stream = fdopen(fd, "w");
  if (output->stream == nullptr) {
    const int error = errno;
    close(fd);
    if (!output->temp.empty()) unlink(output->temp.c_str());
    nothing_to_undo();
    return error;
  }
  make_unbuffered(output->stream);
  return 0;
}

int open_directly(const char* path, OutputFile* output) {
  output->stream = std::fopen(path, "w");
  if (output->stream == nullptr) return errno;
  make_unbuffered(output->stream);
  if (output->kind == OutputKind::in_place) undo_in_place(output->target, fileno(output->stream));
  return 0;
}

// Links the unnamed file in under a fresh hidden name.
int link_unnamed(OutputFile* output) {
  const std::string source = proc_fd_path(fileno(output->stream));
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = temp_name_for(output->target);
    const InterruptBlock block = block_interrupts();
    const int result = linkat(AT_FDCWD, source.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
    if (result == 0) {
      output->temp = std::move(name);
      undo_by_removing(output->temp);
    }
    const int error = errno;
    unblock_interrupts(block);
    if (result == 0) return 0;
    if (error != EEXIST) return error;
  }
  return EEXIST;
}

int close_stream(OutputFile* output) {
  errno = 0;
  const int result = std::fclose(output->stream);
  output->stream = nullptr;
  return result == 0 ? 0 : (errno != 0 ? errno : EIO);
}

int rename_into_place(OutputFile* output) {
  const InterruptBlock block = block_interrupts();
  const int error = rename(output->temp.c_str(), output->target.c_str()) == 0 ? 0 : errno;
  if (error != 0) unlink(output->temp.c_str());
  nothing_to_undo();
  unblock_interrupts(block);
  output->temp.clear();
  return error;
}

}  // namespace

int open_output_file(const char* path, OutputFile* output) {
  *output = OutputFile{nullptr, OutputKind::direct, path, {}, {}, false, 0666, -1, -1};
  if (resolve_target(path, &output->target) == Resolution::direct) return open_directly(path, output);
  struct stat status;
  if (stat(output->target.c_str(), &status) == 0) {
    // A file this process may not write is refused, as truncating it would be.
    if (access(output->target.c_str(), W_OK) != 0) return errno;
    output->target_existed = true;
    output->target_mode = status.st_mode & 07777;
    output->target_owner = static_cast<long>(status.st_uid);
    output->target_group = static_cast<long>(status.st_gid);
  }
  output->kind = OutputKind::unnamed;
  int fd = create_unnamed(*output);
  if (fd < 0) {
    output->kind = OutputKind::named;
    fd = create_named(output);
  }
  if (fd < 0) {
    // The directory takes no new file (or the names do not fit): write the
    // target itself, as a plain open would.
    output->kind = OutputKind::in_place;
    return open_directly(output->target.c_str(), output);
  }
  if (output->kind == OutputKind::unnamed) give_target_attributes(*output, fd);
  return stream_for(fd, output);
}

int commit_output_file(OutputFile* output) {
  std::FILE* stream = output->stream;
  if (output->kind == OutputKind::in_place || output->kind == OutputKind::direct) {
    const int error = close_stream(output);
    if (error != 0) discard_output_file(output);
    nothing_to_undo();
    return error;
  }
  int error = std::fflush(stream) == 0 ? 0 : errno;
  if (error == 0 && output->kind == OutputKind::named) give_target_attributes(*output, fileno(stream));
  if (error == 0 && output->kind == OutputKind::unnamed) error = link_unnamed(output);
  const int close_error = close_stream(output);
  if (error == 0) error = close_error;
  if (error == 0) return rename_into_place(output);
  discard_output_file(output);
  return error;
}

void discard_output_file(OutputFile* output) {
  if (output->kind == OutputKind::in_place && output->stream != nullptr) {
    // The old file is gone already; leave no partial grid in its place.
    if (unlink(output->target.c_str()) != 0 && ftruncate(fileno(output->stream), 0) != 0) {
      // Neither removed nor emptied: the message still says the run failed.
    }
  }
  if (output->stream != nullptr) close_stream(output);
  if (!output->temp.empty()) unlink(output->temp.c_str());
  output->temp.clear();
  nothing_to_undo();
}

}  // namespace sphgrid::detail

namespace sphgrid {

void install_interrupt_cleanup() {
  // A file-size limit then fails the write with EFBIG instead of killing.
  signal(SIGXFSZ, SIG_IGN);
  for (const int signal_number : detail::kInterrupts) {
    struct sigaction previous;
    sigaction(signal_number, nullptr, &previous);
    if (previous.sa_handler == SIG_IGN) continue;  // nohup and background jobs keep ignoring them
    struct sigaction action{};
    action.sa_handler = detail::undo_and_die;
    sigemptyset(&action.sa_mask);
    action.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER);
    sigaction(signal_number, &action, nullptr);
  }
}

}  // namespace sphgrid

#else  // Portable fallback: the path is opened and written as it is.
namespace sphgrid::detail {

int open_output_file(const char* path, OutputFile* output) {
  *output = OutputFile{std::fopen(path, "w"), OutputKind::in_place, path, path, {}, false, 0666, -1, -1};
  return output->stream == nullptr ? errno : 0;
}

int commit_output_file(OutputFile* output) {
  const int result = std::fclose(output->stream);
  output->stream = nullptr;
  if (result == 0) return 0;
  std::remove(output->path.c_str());
  return EIO;
}

void discard_output_file(OutputFile* output) {
  if (output->stream != nullptr) std::fclose(output->stream);
  output->stream = nullptr;
  std::remove(output->path.c_str());
}

}  // namespace sphgrid::detail

void sphgrid::install_interrupt_cleanup() {}

#endif
