// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
#include "target.h"

#include <climits>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

#include "posix_errors.h"
#include "sphgrid/grid/error.h"

namespace sphgrid::detail {
namespace {

constexpr int kMaxLinksFollowed = 40;  // the kernel's own limit
constexpr int kResolveAttempts = 10;

struct Split {
  std::string directory;
  std::string name;
};

Split split_path(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// The path with repeated slashes and "." components taken out, so that
// "//dev/./stdout" reads as "/dev/stdout". ".." is left: it may cross a
// link; a trailing slash too: it asks for a directory.
std::string tidied(const char* path) {
  std::string tidy = *path == '/' ? "/" : "";
  for (const char* at = path; *at != '\0';) {
    while (*at == '/') ++at;
    const char* end = at;
    while (*end != '\0' && *end != '/') ++end;
    const std::string part(at, end);
    if (!part.empty() && part != ".") {
      if (!tidy.empty() && tidy.back() != '/') tidy += '/';
      tidy += part;
    }
    at = end;
  }
  if (path[std::strlen(path) - 1] == '/') tidy += '/';
  return tidy;
}

// N for "/dev/fd/N", "/proc/self/fd/N" and the like, -1 for anything else.
int descriptor_after(const std::string& path, const std::string& prefix) {
  if (path.compare(0, prefix.size(), prefix) != 0 || path.size() == prefix.size()) return -1;
  long number = 0;
  for (std::size_t at = prefix.size(); at < path.size(); ++at) {
    const char c = path[at];
    if (c < '0' || c > '9' || number > INT_MAX / 10) return -1;
    number = number * 10 + (c - '0');
  }
  return number <= INT_MAX ? static_cast<int>(number) : -1;
}

// The descriptor a path names by its spelling, as a shell's
// `> /dev/stdout` means it, or -1.
int named_descriptor(const char* path) {
  const std::string tidy = tidied(path);
  if (tidy == "/dev/stdin") return 0;
  if (tidy == "/dev/stdout") return 1;
  if (tidy == "/dev/stderr") return 2;
  const std::string prefixes[] = {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/",
                                  "/proc/" + std::to_string(getpid()) + "/fd/"};
  for (const std::string& prefix : prefixes) {
    const int fd = descriptor_after(tidy, prefix);
    if (fd >= 0) return fd;
  }
  return -1;
}

bool is_writable_descriptor(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY && (flags & O_PATH) == 0;
}

bool is_open_on(int fd, const struct stat& resolved) {
  struct stat status;
  return fd >= 0 && is_writable_descriptor(fd) && fstat(fd, &status) == 0 && same_file(status, resolved);
}

// The descriptor that a link along the path's last component names by its
// text (a link to /dev/stderr or to /dev/fd/3) and that is open for writing
// on the very file the path resolved to, or -1.
int linked_descriptor_of(const char* path, const struct stat& resolved) {
  std::string current = path;
  for (int followed = 0; followed < kMaxLinksFollowed; ++followed) {
    char text[PATH_MAX];
    const ssize_t length = readlink(current.c_str(), text, sizeof text);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof text) return -1;
    const std::string link(text, static_cast<std::size_t>(length));
    const int fd = named_descriptor(link.c_str());
    if (is_open_on(fd, resolved)) return fd;
    const std::size_t slash = current.find_last_of('/');
    current = link[0] == '/' || slash == std::string::npos ? link : current.substr(0, slash + 1) + link;
  }
  return -1;
}

// The inherited descriptor the path means, decided by the file it resolved
// to: the one its spelling names, one a link along it names, or standard
// input, output or error, where that is open for writing on the very same
// file; or -1.
int inherited_descriptor_of(const char* path, int named, const struct stat& resolved) {
  if (is_open_on(named, resolved)) return named;
  const int linked = linked_descriptor_of(path, resolved);
  if (linked >= 0) return linked;
  for (const int fd : {1, 2, 0}) {
    if (is_open_on(fd, resolved)) return fd;
  }
  return -1;
}

std::error_code open_directory(int at, const std::string& path, int* fd) {
  *fd = openat(at, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  return *fd < 0 ? last_errno_code() : std::error_code{};
}

struct Location {
  int dir_fd = -1;
  std::string name;
  bool exists = false;
  struct stat status {};  // of name, when it exists
};

// fs.protected_symlinks, taken as on (the kernel's default where
// distributions set it) where it cannot be read.
bool symlinks_protected() {
  const int fd = open("/proc/sys/fs/protected_symlinks", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  char value = '1';
  const bool read_one = read(fd, &value, 1) == 1;
  close(fd);
  return !read_one || value != '0';
}

// The kernel's rule for following a link (fs.protected_symlinks): in a
// sticky world-writable directory only a link owned by the follower or
// by the directory's owner is followed; any other gives EACCES, as the
// kernel's own resolution would.
bool kernel_would_follow(int dir_fd, const struct stat& link) {
  struct stat directory;
  if (fstat(dir_fd, &directory) != 0) return false;
  if ((directory.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return true;
  if (link.st_uid == geteuid() || link.st_uid == directory.st_uid) return true;
  return !symlinks_protected();
}

// Follows the links of the path's last component, each relative to the
// directory that holds it, to the name that is no link (or is missing),
// where the kernel would follow them.
std::error_code locate_throwing(const char* path, Location& location) {
  Split split = split_path(path);
  if (const std::error_code error = open_directory(AT_FDCWD, split.directory, &location.dir_fd)) return error;
  location.name = split.name;
  for (int followed = 0; followed <= kMaxLinksFollowed; ++followed) {
    if (location.name.empty() || location.name == "." || location.name == "..") return errno_code(EISDIR);
    if (fstatat(location.dir_fd, location.name.c_str(), &location.status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return last_errno_code();
      location.exists = false;
      return {};
    }
    if (!S_ISLNK(location.status.st_mode)) {
      location.exists = true;
      return {};
    }
    if (!kernel_would_follow(location.dir_fd, location.status)) return errno_code(EACCES);
    char text[PATH_MAX];
    const ssize_t length = readlinkat(location.dir_fd, location.name.c_str(), text, sizeof text);
    if (length < 0) return last_errno_code();
    if (length == 0 || static_cast<std::size_t>(length) >= sizeof text) return errno_code(ENAMETOOLONG);
    split = split_path(std::string(text, static_cast<std::size_t>(length)));
    int next = -1;
    if (const std::error_code error = open_directory(location.dir_fd, split.directory, &next)) return error;
    close(location.dir_fd);
    location.dir_fd = next;
    location.name = split.name;
  }
  return errno_code(ELOOP);
}

// The same, with an allocation that fails as not_enough_memory; the
// directory reached so far stays in location for the caller to close.
std::error_code locate(const char* path, Location& location) noexcept {
  try {
    return locate_throwing(path, location);
  } catch (...) {
    return std::make_error_code(std::errc::not_enough_memory);
  }
}

// A path with nothing there yet. One that ends in a slash asks for a
// directory, which no file can be made as: EISDIR, as the kernel gives an
// O_CREAT open of it, once its folder is found.
std::error_code open_missing(const char* path, Target& target) {
  Location location;
  std::string without_slash = path;
  const bool asks_for_directory = without_slash.size() > 1 && without_slash.back() == '/';
  while (without_slash.size() > 1 && without_slash.back() == '/') without_slash.pop_back();
  const std::error_code error = locate(without_slash.c_str(), location);
  target.dir_fd = location.dir_fd;
  if (error) return error;
  // Made meanwhile: the kernel's view of the path is asked again.
  if (location.exists) return errno_code(EAGAIN);
  if (asks_for_directory) return errno_code(EISDIR);
  target.kind = TargetKind::missing;
  target.name = std::move(location.name);
  return {};
}

// The directory and name of the regular file in target.fd; dir_fd stays -1
// where the links lead elsewhere (a /proc link to a deleted or unreachable
// file): that file is then written in place. A file renamed over the path
// meanwhile gives EAGAIN, so that the path is resolved again.
std::error_code locate_regular_file(const char* path, Target& target) {
  Location location;
  const std::error_code error = locate(path, location);
  if (!error && location.exists && same_file(location.status, target.status)) {
    target.dir_fd = location.dir_fd;
    target.name = std::move(location.name);
    return {};
  }
  if (location.dir_fd >= 0) close(location.dir_fd);
  return !error && location.exists && S_ISREG(location.status.st_mode) ? errno_code(EAGAIN) : std::error_code{};
}

std::error_code open_existing(const char* path, int named, Target& target) {
  if (fstat(target.fd, &target.status) != 0) return last_errno_code();
  const int inherited = inherited_descriptor_of(path, named, target.status);
  if (inherited >= 0) {
    close(target.fd);
    target.kind = TargetKind::inherited;
    target.fd = fcntl(inherited, F_DUPFD_CLOEXEC, 0);
    return target.fd < 0 ? last_errno_code() : std::error_code{};
  }
  if (S_ISREG(target.status.st_mode)) {
    target.kind = TargetKind::regular;
    return locate_regular_file(path, target);
  }
  // Not a regular file: opened for writing as a shell would, which may
  // wait for a FIFO's reader (an interrupt then gives EINTR).
  close(target.fd);
  target.fd = -1;
  target.kind = TargetKind::other;
  if (const std::error_code error = open_for_writing(path, &target.fd)) return error;
  return fstat(target.fd, &target.status) != 0 ? last_errno_code() : std::error_code{};
}

std::error_code resolve(const char* path, Target& target) {
  const int named = named_descriptor(path);
  // A descriptor the path names that this process does not have, as a
  // shell's `> /dev/stdout` with standard output closed finds.
  if (named >= 0 && fcntl(named, F_GETFD) < 0 && errno == EBADF) return errno_code(EBADF);
  if (named >= 0 && is_writable_descriptor(named)) {
    target.kind = TargetKind::inherited;
    target.fd = fcntl(named, F_DUPFD_CLOEXEC, 0);
    return target.fd < 0 ? last_errno_code() : std::error_code{};
  }
  target.fd = open(path, O_PATH | O_CLOEXEC);
  if (target.fd >= 0) return open_existing(path, named, target);
  if (errno != ENOENT) return last_errno_code();
  return open_missing(path, target);
}

}  // namespace

std::error_code open_for_writing(const char* path, int* fd) {
  *fd = open(path, O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
  return *fd < 0 ? last_errno_code() : std::error_code{};
}

std::error_code open_in_place_for_writing(int dir_fd, const char* path, int flags, int* fd) {
  *fd = openat(dir_fd < 0 ? AT_FDCWD : dir_fd, path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | flags, 0666);
  if (*fd < 0) return errno == EWOULDBLOCK ? make_error_code(errc::file_locked) : last_errno_code();
  // Writes wait as they would have.
  const int status_flags = fcntl(*fd, F_GETFL);
  if (status_flags >= 0) fcntl(*fd, F_SETFL, status_flags & ~O_NONBLOCK);
  return {};
}

std::error_code open_target(const char* path, Target& target) {
  if (*path == '\0') return errno_code(ENOENT);
  std::error_code error;
  // A file that appears while a missing one is located, or is replaced
  // while an existing one is, is looked at again.
  for (int attempt = 0; attempt < kResolveAttempts; ++attempt) {
    target = Target{};
    error = resolve(path, target);
    if (error) close_target(target);
    if (!is_errno(error, EAGAIN)) break;
  }
  return error;
}

void close_target(Target& target) {
  if (target.fd >= 0) close(target.fd);
  if (target.dir_fd >= 0) close(target.dir_fd);
  target.fd = -1;
  target.dir_fd = -1;
}

}  // namespace sphgrid::detail
