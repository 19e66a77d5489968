// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
#include "system_state.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

// Changes mounts, file flags and sysctl values for a test and undoes them when a scoped object is
// destroyed. The functions that create a change first check the environment switch and return
// false without it. They fill in the caller's scoped object only after success, so an empty path
// in a destructor means there is nothing to undo.
bool machine_state_changes_asked() {
  const char* asked = std::getenv("SPHGRID_TEST_MACHINE_STATE");
  return asked != nullptr && std::strcmp(asked, "1") == 0;
}

ScopedMount::~ScopedMount() {
  // MNT_DETACH takes the mount out of the tree even while files on it are still open.
  if (!where.empty()) umount2(where.c_str(), MNT_DETACH);
}

bool mount_tmpfs(const std::string& where, const std::string& options, ScopedMount* mount) {
  if (!machine_state_changes_asked()) return false;
  if (::mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) != 0) return false;
  mount->where = where;
  return true;
}

bool bind_mount(const std::string& source, const std::string& where, ScopedMount* mount) {
  if (!machine_state_changes_asked()) return false;
  if (::mount(source.c_str(), where.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
  mount->where = where;
  return true;
}

// Needs no switch check of its own, since it works on a mount already made. The scoped object
// still unmounts it afterwards.
bool remount_read_only(const ScopedMount& mount) {
  return ::mount(nullptr, mount.where.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

bool mount_overlay(const std::string& lower, const std::string& upper, const std::string& work,
                   const std::string& where, ScopedMount* mount) {
  if (!machine_state_changes_asked()) return false;
  const std::string options = "lowerdir=" + lower + ",upperdir=" + upper + ",workdir=" + work;
  if (::mount("overlay", where.c_str(), "overlay", 0, options.c_str()) != 0) return false;
  mount->where = where;
  return true;
}

namespace {

bool set_flags(const std::string& path, int flags) {
  // Read access is enough for the ioctl, and an immutable file could not be opened for writing to
  // restore its flags. O_NONBLOCK avoids hanging on a FIFO.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  close(fd);
  return done;
}

}  // namespace

ScopedFileFlags::~ScopedFileFlags() {
  if (!path.empty()) set_flags(path, previous);
}

bool add_file_flags(const std::string& path, int flags, ScopedFileFlags* scoped) {
  if (!machine_state_changes_asked()) return false;
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int previous = 0;
  const bool read = ioctl(fd, FS_IOC_GETFLAGS, &previous) == 0;
  close(fd);
  // set_flags replaces the whole flag word, so the old bits are merged in: previous 8 with flags
  // 16 writes 24, and the destructor puts back 8.
  if (!read || !set_flags(path, previous | flags)) return false;
  scoped->path = path;
  scoped->previous = previous;
  return true;
}

ScopedSysctl::~ScopedSysctl() {
  if (!file.empty()) std::ofstream(file) << previous << "\n";
}

bool set_sysctl(const std::string& name, const std::string& value, ScopedSysctl* sysctl) {
  if (!machine_state_changes_asked()) return false;
  std::string file = "/proc/sys/" + name;
  // The prefix "/proc/sys/" is 10 characters long, so only dots in the name change: vm.swappiness
  // becomes /proc/sys/vm/swappiness.
  std::replace(file.begin() + 10, file.end(), '.', '/');
  std::string previous;
  if (!(std::ifstream(file) >> previous)) return false;
  std::ofstream out(file);
  // The stream buffers the value, so a refusal by the kernel shows up only at the flush.
  if (!(out << value << "\n") || !out.flush()) return false;
  sysctl->file = file;
  sysctl->previous = previous;
  return true;
}
