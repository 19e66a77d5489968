// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The output seam on POSIX systems with Linux's extras where they exist.
//
// Opening decides, before anything is created and without opening the
// target for writing, how the file reaches its path: a replacement beside
// the target where the rename can succeed, or the target in place where it
// cannot (see method_choice.h). Any other failure to create the
// replacement is reported and leaves the old file untouched.
#include <fcntl.h>
#include <linux/kcmp.h>
#include <new>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "attributes.h"
#include "hidden_names.h"
#include "in_place_lock.h"
#include "method_choice.h"
#include "output_state.h"
#include "posix_errors.h"
#include "sphgrid/grid/error.h"
#include "reserve_output.h"
#include "target.h"
#include "undo_records.h"

namespace sphgrid::detail {
namespace {

constexpr int kNameAttempts = 100;

std::error_code last_error() { return last_errno_code(); }

bool is_refusal(int error) { return error == EACCES || error == EPERM; }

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
Created not_made(int error) { return {is_refusal(error) ? Creation::refused : Creation::failed, -1, errno_code(error)}; }

// Where the file system has no flock (ENOLCK: NFSv3 without its lock
// daemon), the file goes unlocked: the sweep cannot lock it either, so
// leaves it alone.
bool has_no_flock(int error) { return error == ENOLCK || error == EOPNOTSUPP || error == EINVAL || error == ENOSYS; }

// Sets the mark on a named replacement being written (hidden_names.h);
// false where the file system refuses the bit (exFAT, FAT) or drops it,
// which leaves the file unmarked: a refused mark is no mark.
bool set_being_written_mark(int fd, mode_t mode) {
  struct stat status;
  return fchmod(fd, mode | kBeingWrittenMark) == 0 && fstat(fd, &status) == 0 &&
         (status.st_mode & kBeingWrittenMark) != 0;
}

// Removes the hidden file this run created, if the name still holds it.
void remove_own_hidden_file(const OutputState& state, int fd, const std::string& name) {
  struct stat made;
  struct stat named;
  if (fstat(fd, &made) == 0 && fstatat(state.dir_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      same_file(made, named)) {
    unlinkat(state.dir_fd, name.c_str(), 0);
  }
}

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

// The mark on a hidden file just created: the one it was created with, or
// set at once where a view such as bindfs dropped it. mode is its mode
// without the mark.
bool mark_created_file(int fd, mode_t* mode) {
  struct stat status;
  if (fstat(fd, &status) != 0) return false;
  *mode = status.st_mode & 07777 & ~kBeingWrittenMark;
  return (status.st_mode & kBeingWrittenMark) != 0 || set_being_written_mark(fd, *mode);
}

// A hidden file beside the target, recorded for an interrupt in the same
// step, and marked as being written until its commit (hidden_names.h): at
// its creation, and again at once by fchmod where a view such as bindfs
// dropped the bit at creation. A run cleaning leftovers may take a new
// name between its creation and the flock; the name is then checked and
// made afresh. A flock that fails removes the file before the next try.
Created create_named(OutputState& state, mode_t mode) {
  int last_failure = EEXIST;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string name = hidden_name_for(state.name, state.name_max);
    const InterruptBlock block = block_interrupts();
    const int fd = openat(state.dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          mode | kBeingWrittenMark);
    const int error = errno;
    if (fd >= 0) record_removal(state.undo, state.dir_fd, name.c_str());
    unblock_interrupts(block);
    if (fd < 0) {
      if (error == EEXIST) continue;
      return not_made(error);
    }
    mode_t created_mode = mode;
    const bool marked = mark_created_file(fd, &created_mode);
    if (flock(fd, LOCK_EX) != 0 && !has_no_flock(errno)) {
      last_failure = errno;
      remove_own_hidden_file(state, fd, name);
      record_nothing(state.undo);
      close(fd);
      continue;
    }
    struct stat locked;
    struct stat named;
    if (fstat(fd, &locked) == 0 && fstatat(state.dir_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        same_file(locked, named)) {
      state.hidden = std::move(name);  // a move: nothing can fail once the file exists
      state.final_mode = created_mode;
      state.marked = marked;
      return made(fd);
    }
    record_nothing(state.undo);
    close(fd);
  }
  return not_made(last_failure);
}

// A new file gets 0666 less the umask (or the directory's default ACL),
// which the kernel applies; a replacement starts private and then takes
// the old file's attributes.
Created create_replacement(OutputState& state, bool new_file) {
  const mode_t mode = new_file ? 0666 : 0600;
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
  state.stream_fd = fd;
  // The writer hands over whole blocks, so the stream keeps no buffer.
  std::setvbuf(state.stream, nullptr, _IONBF, 0);
  return {};
}

// The old file's attributes, read through a descriptor open for reading
// (which, unlike one for writing, copies nothing up on overlayfs), or
// through its /proc/self/fd link where this process may not read it. A
// file renamed there meanwhile is the one replaced: its attributes count.
// A marked file keeps its mark through the copy. old_mode is the old
// file's mode.
std::error_code copy_attributes_from(OutputState& state, const Target& target, int to, mode_t* old_mode) {
  AttributeSource source;
  struct stat old = target.status;
  std::string link;
  source.fd = openat(state.dir_fd, state.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (source.fd >= 0 && (fstat(source.fd, &old) != 0 || !S_ISREG(old.st_mode))) {
    close(source.fd);
    return S_ISREG(old.st_mode) ? last_error() : errno_code(EAGAIN);
  }
  if (source.fd < 0) {
    // A write lease another process holds: the shell would wait for it.
    if (errno == EWOULDBLOCK) return make_error_code(errc::file_locked);
    if (!is_refusal(errno) && errno != ENOENT && errno != ELOOP) return last_error();
    if (proc_fd_links_work()) {
      try {
        link = proc_fd_path(target.fd);
        source.path = link.c_str();
      } catch (...) {
        return std::make_error_code(std::errc::not_enough_memory);
      }
    }
  }
  *old_mode = old.st_mode & 07777;
  const mode_t mark = state.marked ? kBeingWrittenMark : 0;
  const std::error_code error = copy_file_attributes(source, old, to, mark, state.deferred);
  if (source.fd >= 0) close(source.fd);
  return error;
}

// The mode kept for the commit is the copied one without the mark, a
// sticky bit of the old file's (old_mode) included, and so are its setuid
// and setgid bits, which the kernel clears on a write. A mark the copy
// could not keep is set again, where the file system takes it.
std::error_code keep_copied_mode(OutputState& state, int fd, mode_t old_mode) {
  struct stat status;
  if (fstat(fd, &status) != 0) return last_error();
  const mode_t copied = status.st_mode & 07777;
  state.final_mode = (copied & ~kBeingWrittenMark) | (copied & old_mode & kBeingWrittenMark);
  if (state.marked && (copied & kBeingWrittenMark) == 0) state.marked = set_being_written_mark(fd, state.final_mode);
  return {};
}

std::error_code open_replacement(OutputState& state, const Target& target, bool* refused) {
  const bool new_file = target.kind == TargetKind::missing;
  const Created created = create_replacement(state, new_file);
  *refused = created.result == Creation::refused;
  // A folder that takes no new file beside an existing one (procfs); an
  // ENOENT after the creation is the new file's own (removed meanwhile).
  if (created.result != Creation::made && !new_file && is_errno(created.error, ENOENT)) {
    return make_error_code(errc::no_file_beside);
  }
  if (created.result != Creation::made) return created.error;
  state.method = OutputMethod::replace;
  if (!new_file) {
    mode_t old_mode = 0;
    std::error_code error = copy_attributes_from(state, target, created.fd, &old_mode);
    if (!error) error = keep_copied_mode(state, created.fd, old_mode);
    if (error) {
      close(created.fd);
      return error;
    }
  }
  return attach_stream(state, created.fd);
}

// Takes the in-place lock without waiting on other programs, then
// truncates the file as a shell redirection would. fd is the state's or
// closed.
std::error_code open_in_place(OutputState& state, int fd) {
  std::error_code error = lock_in_place(fd, state.wait_notice);
  if (!error && ftruncate(fd, 0) != 0) error = last_error();
  if (error) {
    close(fd);
    return error;
  }
  state.method = OutputMethod::in_place;
  if (const std::error_code attach_error = attach_stream(state, fd)) return attach_error;
  record_in_place(state.undo, state.keep_fd);
  return {};
}

std::error_code open_directly(OutputState& state, Target& target) {
  state.method = OutputMethod::direct;
  const int fd = target.fd;
  target.fd = -1;
  return attach_stream(state, fd);
}

std::error_code reopen_in_place(const char* path, OutputState& state) {
  int fd = -1;
  if (const std::error_code error = open_in_place_for_writing(-1, path, O_CREAT, &fd)) return error;
  return open_in_place(state, fd);
}

// An existing regular file: replaced where the rename can succeed, else
// written in place. A replacement the directory still refuses (a security
// module's rule) falls back to in place; a directory that takes no new
// file at all (procfs) says so.
std::error_code open_existing_file(const char* path, OutputState& state, const Target& target) {
  if (state.dir_fd < 0) return reopen_in_place(path, state);
  const MethodChoice choice = choose_method_for_file(path, target);
  if (choice.error) return choice.error;
  if (choice.method == Method::in_place) {
    return choice.write_fd >= 0 ? open_in_place(state, choice.write_fd) : reopen_in_place(path, state);
  }
  if (choice.write_fd >= 0) close(choice.write_fd);
  remove_abandoned_hidden_files(state.dir_fd, state.name, state.name_max);
  bool refused = false;
  const std::error_code error = open_replacement(state, target, &refused);
  if (error && refused) return reopen_in_place(path, state);
  return error;
}

// A new file: made beside and renamed, except in an append-only directory,
// where it is created under its own name (nothing there can be removed).
std::error_code open_new_file(OutputState& state, const Target& target) {
  if (choose_method_for_new_file(target) == Method::in_place) {
    int fd = -1;
    std::error_code error = open_in_place_for_writing(state.dir_fd, state.name.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW, &fd);
    state.created_target = !error;
    if (is_errno(error, EEXIST)) error = open_in_place_for_writing(state.dir_fd, state.name.c_str(), O_CREAT | O_NOFOLLOW, &fd);
    if (error) return error;
    return open_in_place(state, fd);
  }
  remove_abandoned_hidden_files(state.dir_fd, state.name, state.name_max);
  bool refused = false;
  return open_replacement(state, target, &refused);
}

std::error_code open_state_from(const char* path, OutputState& state, Target& target) {
  if (target.kind == TargetKind::inherited || target.kind == TargetKind::other) {
    const std::error_code error = open_directly(state, target);
    close_target(target);
    return error;
  }
  state.name = target.name;
  state.dir_fd = target.dir_fd;  // the state's now, shared with target until the end
  if (state.dir_fd >= 0) state.name_max = longest_name_in(state.dir_fd);
  const std::error_code error =
      target.kind == TargetKind::missing ? open_new_file(state, target) : open_existing_file(path, state, target);
  target.dir_fd = -1;
  close_target(target);
  return error;
}

// An allocation that fails on the way is not_enough_memory: what was
// created is in the state, which the caller's discard removes, and the
// target's descriptors are closed here.
std::error_code open_state(const char* path, OutputState& state) noexcept {
  Target target;
  try {
    if (const std::error_code error = open_target(path, target)) return error;
    return open_state_from(path, state, target);
  } catch (...) {
    if (target.dir_fd == state.dir_fd) target.dir_fd = -1;  // the state closes it
    close_target(target);
    return std::make_error_code(std::errc::not_enough_memory);
  }
}

std::error_code link_unnamed(OutputState& state) {
  const std::string source = proc_fd_path(state.keep_fd);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string name = hidden_name_for(state.name, state.name_max);
    const InterruptBlock block = block_interrupts();
    const int result = linkat(AT_FDCWD, source.c_str(), state.dir_fd, name.c_str(), AT_SYMLINK_FOLLOW);
    const int error = errno;
    if (result == 0) {
      // Recorded before the move; the move cannot fail, so the discard
      // always knows the name the link made.
      record_removal(state.undo, state.dir_fd, name.c_str());
      state.hidden = std::move(name);
    }
    unblock_interrupts(block);
    if (result == 0) return {};
    if (error != EEXIST) return errno_code(error);
  }
  return errno_code(EEXIST);
}

// Whether two descriptors share one open file description: kcmp where
// the kernel has it, else the same file with the same status flags.
bool same_description(int a, int b) {
  const long compared = syscall(SYS_kcmp, getpid(), getpid(), KCMP_FILE, a, b);
  if (compared >= 0) return compared == 0;
  struct stat first;
  struct stat second;
  return fstat(a, &first) == 0 && fstat(b, &second) == 0 && same_file(first, second) &&
         fcntl(a, F_GETFL) == fcntl(b, F_GETFL);
}

// A stream the caller closed itself (std::fclose(output_stream(...)))
// has freed its FILE and closed its descriptor, whose number another open
// may have taken since: the stream is then the caller's business, and is
// never touched again. keep_fd shares the stream's open file description.
bool stream_closed_by_caller(const OutputState& state) {
  return fcntl(state.stream_fd, F_GETFD) < 0 || !same_description(state.stream_fd, state.keep_fd);
}

std::error_code close_stream(OutputState& state) {
  if (state.stream == nullptr || stream_closed_by_caller(state)) {
    state.stream = nullptr;
    state.stream_fd = -1;
    return {};
  }
  errno = 0;
  const int result = std::fclose(state.stream);
  state.stream = nullptr;
  state.stream_fd = -1;
  return result == 0 ? std::error_code{} : errno_code(errno != 0 ? errno : EIO);
}

std::error_code rename_into_place(OutputState& state) {
  const InterruptBlock block = block_interrupts();
  const int result = renameat(state.dir_fd, state.hidden.c_str(), state.dir_fd, state.name.c_str());
  const int error = errno;
  if (result == 0) {
    state.hidden.clear();
    record_nothing(state.undo);
    // The file is the target now: its flock, which kept the sweep off its
    // hidden name, would pass for another program's to an in-place run.
    flock(state.keep_fd, LOCK_UN);
  }
  unblock_interrupts(block);
  return result == 0 ? std::error_code{} : errno_code(error);
}

// The final mode once nothing more is written: it takes the mark off, and
// gives back the setuid and setgid bits the writes cleared; then the file
// capabilities the writes would have removed.
std::error_code set_final_attributes(const OutputState& state) {
  const bool mode_changed = state.marked || (state.final_mode & (S_ISUID | S_ISGID)) != 0;
  if (mode_changed && fchmod(state.keep_fd, state.final_mode) != 0) return last_error();
  set_deferred_attributes(state.deferred, state.keep_fd);
  return {};
}

// Copies the whole of from into to at its offset: copy_file_range where
// the kernel has it between these files, read and write otherwise.
std::error_code copy_whole_file(int from, int to) {
  for (;;) {
    const ssize_t copied = copy_file_range(from, nullptr, to, nullptr, std::size_t{1} << 30, 0);
    if (copied == 0) return {};
    if (copied > 0) continue;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return last_error();
    break;
  }
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = read(from, buffer, sizeof buffer);
    if (got == 0) return {};
    if (got < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    for (ssize_t done = 0; done < got;) {
      const ssize_t wrote = write(to, buffer + done, static_cast<std::size_t>(got - done));
      if (wrote == 0) return errno_code(EIO);
      if (wrote < 0 && errno != EINTR) return last_error();
      if (wrote > 0) done += wrote;
    }
  }
}

// A mount point that could not be told before the run (a bind-mounted
// single file where neither statx nor name_to_handle_at gives a mount id)
// refuses the rename with EBUSY: the target is then written in place from
// the whole new file, which goes first. From then on the output is an
// in-place one, emptied by a failure or an interrupt.
std::error_code copy_into_place(OutputState& state) {
  const int from = openat(state.dir_fd, state.hidden.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (from < 0) return errno_code(EBUSY);
  int to = -1;
  std::error_code error = open_in_place_for_writing(state.dir_fd, state.name.c_str(), O_NOFOLLOW, &to);
  if (!error) error = lock_in_place(to, state.wait_notice);
  if (!error && ftruncate(to, 0) != 0) error = last_error();
  if (error) {
    if (to >= 0) close(to);
    close(from);
    return error;
  }
  const InterruptBlock block = block_interrupts();
  unlinkat(state.dir_fd, state.hidden.c_str(), 0);
  state.hidden.clear();
  close(state.keep_fd);
  state.keep_fd = to;
  state.method = OutputMethod::in_place;
  record_in_place(state.undo, to);
  unblock_interrupts(block);
  error = copy_whole_file(from, to);
  close(from);
  if (error) return error;
  const InterruptBlock done = block_interrupts();
  record_nothing(state.undo);
  unblock_interrupts(done);
  return {};
}

std::error_code commit_replacement(OutputState& state) {
  std::error_code error;
  if (state.stream != nullptr && !stream_closed_by_caller(state) && std::fflush(state.stream) != 0) error = last_error();
  // Before the file has a name: a process killed during the call leaves
  // nothing behind.
  if (!error) start_writeback_before_replacing(state);
  if (!error && state.unnamed) error = link_unnamed(state);
  const std::error_code close_error = close_stream(state);
  if (!error) error = close_error;
  if (!error) error = set_final_attributes(state);
  if (!error) error = rename_into_place(state);
  if (is_errno(error, EBUSY)) error = copy_into_place(state);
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

// A new file created in place goes again, if it still is the emptied file
// this run made (in an append-only directory it cannot, and stays empty).
void remove_created_target(const OutputState& state) {
  struct stat named;
  struct stat made;
  if (state.dir_fd >= 0 && state.keep_fd >= 0 && fstat(state.keep_fd, &made) == 0 &&
      fstatat(state.dir_fd, state.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(named, made) &&
      named.st_size == 0) {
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
  close_if_open(state.dir_fd);
  release_undo_record(state.undo);
  state.undo = nullptr;
  state.method = OutputMethod::none;
}

}  // namespace

void OutputStateDeleter::operator()(OutputState* state) const noexcept {
  if (state->method != OutputMethod::none || state->created_target) discard_state(*state);
  release_state(*state);
  delete state;
}

}  // namespace sphgrid::detail

namespace sphgrid {

std::error_code open_output_file(const char* path, OutputFile& output, const char* wait_notice) noexcept {
  if (output.state && output.state->method != OutputMethod::none) return make_error_code(errc::already_begun);
  output.state.reset();
  if (path == nullptr) return make_error_code(errc::null_argument);
  std::unique_ptr<detail::OutputState, detail::OutputStateDeleter> state(new (std::nothrow) detail::OutputState);
  if (!state) return std::make_error_code(std::errc::not_enough_memory);
  state->undo = detail::acquire_undo_record();
  state->method = OutputMethod::none;
  state->wait_notice = wait_notice;
  if (const std::error_code error = detail::open_state(path, *state)) return error;
  output.state = std::move(state);
  return {};
}

std::error_code commit_output_file(OutputFile& output) noexcept {
  if (!output.state || output.state->method == OutputMethod::none) {
    output.state.reset();
    return make_error_code(errc::not_started);
  }
  std::error_code error;
  try {
    error = detail::commit_state(*output.state);
  } catch (...) {  // the stream is open still, or its name recorded: discarded below
    error = std::make_error_code(std::errc::not_enough_memory);
  }
  if (!error) {  // committed: nothing to discard
    output.state->created_target = false;
    output.state->method = OutputMethod::none;
  }
  output.state.reset();
  return error;
}

}  // namespace sphgrid
