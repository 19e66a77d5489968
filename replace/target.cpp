// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
#include "target.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace sphgrid::detail {
namespace {

std::error_code system_error(int error) { return {error, std::generic_category()}; }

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

// N for "/dev/fd/N", "/proc/self/fd/N" and the like, -1 for anything else.
int descriptor_after(const char* path, const std::string& prefix) {
  if (std::strncmp(path, prefix.c_str(), prefix.size()) != 0) return -1;
  const char* digits = path + prefix.size();
  if (*digits == '\0') return -1;
  long number = 0;
  for (const char* c = digits; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9' || number > INT_MAX / 10) return -1;
    number = number * 10 + (*c - '0');
  }
  return number <= INT_MAX ? static_cast<int>(number) : -1;
}

// The descriptor a path names through /proc, as a shell's
// `> /dev/stdout` means it, or -1.
int named_descriptor(const char* path) {
  if (std::strcmp(path, "/dev/stdin") == 0) return 0;
  if (std::strcmp(path, "/dev/stdout") == 0) return 1;
  if (std::strcmp(path, "/dev/stderr") == 0) return 2;
  const std::string prefixes[] = {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/",
                                  "/proc/" + std::to_string(getpid()) + "/fd/"};
  for (const std::string& prefix : prefixes) {
    const int fd = descriptor_after(path, prefix);
    if (fd >= 0) return fd;
  }
  return -1;
}

bool is_writable_descriptor(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

// Where the kernel found the open file: its absolute path, or empty.
std::string path_of_descriptor(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  char resolved[PATH_MAX];
  const ssize_t length = readlink(link.c_str(), resolved, sizeof resolved - 1);
  if (length <= 0 || resolved[0] != '/') return {};
  const std::string path(resolved, static_cast<std::size_t>(length));
  static const std::string deleted = " (deleted)";
  if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0) return {};
  return path;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::error_code open_directory(const std::string& path, Target& target) {
  target.dir_fd = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  return target.dir_fd < 0 ? system_error(errno) : std::error_code{};
}

// Finds the directory and name of the regular file open in target.fd. The
// path as given is used where its last part is no link; otherwise the
// kernel tells where the links led. Where neither works, dir_fd stays -1.
void locate_regular_file(const char* path, Target& target) {
  struct stat last;
  std::string location = path;
  if (lstat(path, &last) != 0 || S_ISLNK(last.st_mode)) location = path_of_descriptor(target.fd);
  if (location.empty()) return;
  target.name = name_in_directory(location);
  if (open_directory(directory_of(location), target)) return;
  struct stat named;
  if (fstatat(target.dir_fd, target.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      !same_file(named, target.status)) {
    close(target.dir_fd);  // it moved meanwhile: write what was opened, in place
    target.dir_fd = -1;
  }
}

std::error_code open_for_writing(const char* path, Target& target) {
  // What `> PATH` does, less the truncation: the kernel's own checks,
  // protected_symlinks and protected_regular included.
  target.fd = open(path, O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
  if (target.fd < 0) return system_error(errno);
  if (fstat(target.fd, &target.status) != 0) return system_error(errno);
  target.kind = S_ISREG(target.status.st_mode) ? TargetKind::regular : TargetKind::other;
  if (target.kind == TargetKind::regular) locate_regular_file(path, target);
  return {};
}

std::error_code open_missing(const char* path, Target& target) {
  struct stat last;
  if (lstat(path, &last) == 0 && S_ISLNK(last.st_mode)) {
    // A dangling link: its target is created, as a shell would create it.
    target.created = true;
    return open_for_writing(path, target);
  }
  target.kind = TargetKind::missing;
  target.name = name_in_directory(path);
  if (target.name.empty() || target.name == "." || target.name == "..") return system_error(EISDIR);
  return open_directory(directory_of(path), target);
}

std::error_code open_inherited(int fd, Target& target) {
  target.kind = TargetKind::inherited;
  target.fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  return target.fd < 0 ? system_error(errno) : std::error_code{};
}

}  // namespace

std::error_code open_target(const char* path, Target& target) {
  target = Target{};
  if (*path == '\0') return system_error(ENOENT);
  const int inherited = named_descriptor(path);
  std::error_code error;
  struct stat followed;
  if (inherited >= 0 && is_writable_descriptor(inherited)) {
    error = open_inherited(inherited, target);
  } else if (stat(path, &followed) == 0) {
    error = open_for_writing(path, target);
  } else if (errno == ENOENT) {
    error = open_missing(path, target);
  } else {
    error = system_error(errno);
  }
  if (error) close_target(target);
  return error;
}

void close_target(Target& target) {
  if (target.fd >= 0) close(target.fd);
  if (target.dir_fd >= 0) close(target.dir_fd);
  target.fd = -1;
  target.dir_fd = -1;
}

}  // namespace sphgrid::detail
