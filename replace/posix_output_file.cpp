// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The output seam on POSIX systems with Linux's extras where they exist.
//
// Opening decides, before anything is written, how the file reaches its
// path: a replacement beside the target, or the target in place where a
// replacement cannot be made for a reason of permission or of the file
// system's shape. Any other failure to create the replacement is reported
// and leaves the old file untouched.
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "attributes.h"
#include "hidden_names.h"
#include "output_state.h"
#include "reserve_output.h"
#include "target.h"
#include "undo_records.h"

namespace sphgrid::detail {
namespace {

constexpr int kNameAttempts = 100;

std::error_code system_error(int error) { return {error, std::generic_category()}; }
std::error_code last_error() { return system_error(errno); }

bool is_refusal(int error) { return error == EACCES || error == EPERM; }

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A rename cannot replace a mount point (a bind-mounted single file).
bool is_mount_point(int fd, int dir_fd) {
  struct statx file {};
  struct statx directory {};
  if (statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &file) == 0 &&
      statx(dir_fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &directory) == 0) {
    if ((file.stx_mask & directory.stx_mask & STATX_MNT_ID) != 0) return file.stx_mnt_id != directory.stx_mnt_id;
    if ((file.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) return (file.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    return file.stx_dev_major != directory.stx_dev_major || file.stx_dev_minor != directory.stx_dev_minor;
  }
  return false;
}

// In a sticky directory only the file's owner, the directory's owner or a
// privileged process may rename over the file.
bool sticky_directory_refuses_rename(int dir_fd, const struct stat& file) {
  struct stat directory;
  if (fstat(dir_fd, &directory) != 0 || (directory.st_mode & S_ISVTX) == 0) return false;
  const uid_t user = geteuid();
  return user != 0 && user != file.st_uid && user != directory.st_uid;
}

bool must_write_in_place(const Target& target, int dir_fd) {
  return dir_fd < 0 || is_mount_point(target.fd, dir_fd) || sticky_directory_refuses_rename(dir_fd, target.status);
}

// The replacement can be linked in from /proc/self/fd only where /proc is there.
bool proc_fd_links_work() { return faccessat(AT_FDCWD, "/proc/self/fd", X_OK, AT_EACCESS) == 0; }

std::string proc_fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool tmpfile_unsupported(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

enum class Creation { made, refused, failed };

struct Created {
  Creation result;
  int fd;
  std::error_code error;
};

Created made(int fd) { return {Creation::made, fd, {}}; }
Created not_made(int error) { return {is_refusal(error) ? Creation::refused : Creation::failed, -1, system_error(error)}; }

// An unnamed file in the target's directory; flock cannot be contended
// before it has a name.
Created create_unnamed(OutputState& state, mode_t mode, bool* unsupported) {
  *unsupported = false;
  const int fd = openat(state.dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (fd < 0) {
    *unsupported = tmpfile_unsupported(errno);
    return not_made(errno);
  }
  flock(fd, LOCK_EX);
  state.unnamed = true;
  return made(fd);
}

// A hidden file beside the target, recorded for an interrupt in the same
// step. A run cleaning leftovers may take a new name between its creation
// and the flock; the name is then checked and made afresh.
Created create_named(OutputState& state, mode_t mode) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string name = hidden_name_for(state.name);
    const InterruptBlock block = block_interrupts();
    const int fd = openat(state.dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    const int error = errno;
    if (fd >= 0) record_removal(state.undo, state.dir_fd, name.c_str());
    unblock_interrupts(block);
    if (fd < 0) {
      if (error == EEXIST) continue;
      return not_made(error);
    }
    struct stat locked;
    struct stat named;
    if (flock(fd, LOCK_EX) == 0 && fstat(fd, &locked) == 0 &&
        fstatat(state.dir_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(locked, named)) {
      state.hidden = name;
      return made(fd);
    }
    record_nothing(state.undo);
    close(fd);
  }
  return not_made(EEXIST);
}

// A new file gets 0666 less the umask (or the directory's default ACL),
// which the kernel applies; a replacement starts private and then takes
// the old file's attributes.
Created create_replacement(OutputState& state, const Target& target) {
  const mode_t mode = target.kind == TargetKind::missing || target.created ? 0666 : 0600;
  if (proc_fd_links_work()) {
    bool unsupported = false;
    const Created unnamed = create_unnamed(state, mode, &unsupported);
    if (!unsupported) return unnamed;
  }
  return create_named(state, mode);
}

std::error_code attach_stream(OutputState& state, int fd) {
  state.keep_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (state.keep_fd < 0) {
    close(fd);
    return last_error();
  }
  state.stream = fdopen(fd, "w");
  if (state.stream == nullptr) {
    close(fd);
    return last_error();
  }
  // The writer hands over whole blocks, so the stream keeps no buffer.
  std::setvbuf(state.stream, nullptr, _IONBF, 0);
  return {};
}

std::error_code open_replacement(OutputState& state, Target& target, bool* refused) {
  const Created created = create_replacement(state, target);
  *refused = created.result == Creation::refused;
  if (created.result != Creation::made) return created.error;
  state.method = OutputMethod::replace;
  if (target.kind == TargetKind::regular && !target.created) {
    if (const std::error_code error = copy_file_attributes(target.fd, target.status, created.fd)) {
      close(created.fd);
      return error;
    }
  }
  return attach_stream(state, created.fd);
}

// Overlapping runs in place take turns on an exclusive lock of the whole
// file, then truncate it as a shell redirection would.
std::error_code open_in_place(OutputState& state, Target& target) {
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (fcntl(target.fd, F_OFD_SETLKW, &whole) != 0 && errno != EINVAL) return last_error();
  if (ftruncate(target.fd, 0) != 0) return last_error();
  state.method = OutputMethod::in_place;
  const int fd = target.fd;
  target.fd = -1;
  if (const std::error_code error = attach_stream(state, fd)) return error;
  record_in_place(state.undo, state.keep_fd);
  return {};
}

std::error_code open_directly(OutputState& state, Target& target) {
  state.method = OutputMethod::direct;
  const int fd = target.fd;
  target.fd = -1;
  return attach_stream(state, fd);
}

std::error_code open_state(const char* path, OutputState& state) {
  Target target;
  if (const std::error_code error = open_target(path, target)) return error;
  if (target.kind == TargetKind::inherited || target.kind == TargetKind::other) return open_directly(state, target);
  state.dir_fd = target.dir_fd;
  target.dir_fd = -1;
  state.name = target.name;
  state.created_target = target.created;
  if (state.dir_fd >= 0) remove_abandoned_hidden_files(state.dir_fd, state.name);
  std::error_code error;
  if (target.kind == TargetKind::regular && !target.created && must_write_in_place(target, state.dir_fd)) {
    error = open_in_place(state, target);
  } else {
    bool refused = false;
    error = open_replacement(state, target, &refused);
    // Only an existing file whose directory refuses new files is written in place.
    if (error && refused && target.kind == TargetKind::regular) error = open_in_place(state, target);
  }
  state.target_fd = target.fd;
  target.fd = -1;
  return error;
}

std::error_code link_unnamed(OutputState& state) {
  const std::string source = proc_fd_path(state.keep_fd);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string name = hidden_name_for(state.name);
    const InterruptBlock block = block_interrupts();
    const int result = linkat(AT_FDCWD, source.c_str(), state.dir_fd, name.c_str(), AT_SYMLINK_FOLLOW);
    const int error = errno;
    if (result == 0) {
      state.hidden = name;
      record_removal(state.undo, state.dir_fd, name.c_str());
    }
    unblock_interrupts(block);
    if (result == 0) return {};
    if (error != EEXIST) return system_error(error);
  }
  return system_error(EEXIST);
}

std::error_code close_stream(OutputState& state) {
  errno = 0;
  const int result = std::fclose(state.stream);
  state.stream = nullptr;
  return result == 0 ? std::error_code{} : system_error(errno != 0 ? errno : EIO);
}

std::error_code rename_into_place(OutputState& state) {
  const InterruptBlock block = block_interrupts();
  const int result = renameat(state.dir_fd, state.hidden.c_str(), state.dir_fd, state.name.c_str());
  const int error = errno;
  if (result == 0) {
    state.hidden.clear();
    record_nothing(state.undo);
  }
  unblock_interrupts(block);
  return result == 0 ? std::error_code{} : system_error(error);
}

std::error_code commit_replacement(OutputState& state) {
  std::error_code error;
  if (std::fflush(state.stream) != 0) error = last_error();
  if (!error && state.unnamed) error = link_unnamed(state);
  const std::error_code close_error = close_stream(state);
  if (!error) error = close_error;
  if (!error) start_writeback_before_replacing(state);
  if (!error) error = rename_into_place(state);
  return error;
}

// Once the file is whole, an interrupt must no longer empty it.
std::error_code commit_in_place(OutputState& state) {
  const InterruptBlock block = block_interrupts();
  const std::error_code error = close_stream(state);
  if (!error) record_nothing(state.undo);
  unblock_interrupts(block);
  return error;
}

std::error_code commit_state(OutputState& state) {
  if (state.method == OutputMethod::replace) return commit_replacement(state);
  if (state.method == OutputMethod::in_place) return commit_in_place(state);
  return close_stream(state);
}

void close_if_open(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// The created target of a dangling link goes again, if it still is the
// empty file the open made.
void remove_created_target(const OutputState& state) {
  struct stat named;
  if (state.dir_fd >= 0 && fstatat(state.dir_fd, state.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(named.st_mode) && named.st_size == 0) {
    unlinkat(state.dir_fd, state.name.c_str(), 0);
  }
}

// What an uncommitted output leaves: the old file as it was. A file
// written in place lost its old content at the open, so it is emptied
// rather than left cut.
void discard_state(OutputState& state) {
  if (state.method == OutputMethod::in_place && state.keep_fd >= 0 && ftruncate(state.keep_fd, 0) != 0) {
    // Not emptied: the failure is still reported.
  }
  if (state.stream != nullptr) close_stream(state);
  if (!state.hidden.empty()) unlinkat(state.dir_fd, state.hidden.c_str(), 0);
  state.hidden.clear();
  if (state.created_target) remove_created_target(state);
}

void release_state(OutputState& state) {
  record_nothing(state.undo);
  close_if_open(state.keep_fd);  // last: it holds the lock
  close_if_open(state.target_fd);
  close_if_open(state.dir_fd);
  release_undo_record(state.undo);
  state.undo = nullptr;
  state.method = OutputMethod::none;
}

}  // namespace

void OutputStateDeleter::operator()(OutputState* state) const {
  if (state->method != OutputMethod::none || state->created_target) discard_state(*state);
  release_state(*state);
  delete state;
}

}  // namespace sphgrid::detail

namespace sphgrid {

std::error_code open_output_file(const char* path, OutputFile& output) {
  output.state.reset();
  std::unique_ptr<detail::OutputState, detail::OutputStateDeleter> state(new detail::OutputState);
  state->undo = detail::acquire_undo_record();
  state->method = OutputMethod::none;
  if (const std::error_code error = detail::open_state(path, *state)) return error;
  output.state = std::move(state);
  return {};
}

std::error_code commit_output_file(OutputFile& output) {
  if (!output.state || output.state->method == OutputMethod::none) return {EBADF, std::generic_category()};
  const std::error_code error = detail::commit_state(*output.state);
  if (!error) {  // committed: nothing to discard
    output.state->created_target = false;
    output.state->method = OutputMethod::none;
  }
  output.state.reset();
  return error;
}

}  // namespace sphgrid
