// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
#include "method_choice.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "posix_errors.h"

namespace sphgrid::detail {
namespace {

constexpr unsigned long long kOverflowId = 65534;  // what an unmapped owner reads as

struct Attributes {
  bool append_only = false;
  bool immutable = false;
  bool mount_root = false;
  bool known_mount = false;
  unsigned long long mount_id = 0;
  unsigned device_major = 0;
  unsigned device_minor = 0;
};

// The mount id from name_to_handle_at (Linux 2.6.39), for kernels whose
// statx has no STATX_MNT_ID (before 5.8); false where the file system
// gives no handle.
bool mount_id_from_handle(int fd, const char* name, int flags, unsigned long long* mount_id) {
  // A file_handle header and room for the largest handle, aligned for it.
  alignas(file_handle) unsigned char storage[sizeof(file_handle) + MAX_HANDLE_SZ] = {};
  auto* handle = reinterpret_cast<file_handle*>(storage);
  handle->handle_bytes = MAX_HANDLE_SZ;
  int id = 0;
  if (name_to_handle_at(fd, name, handle, &id, flags) != 0 && errno != EOVERFLOW) return false;
  *mount_id = static_cast<unsigned long long>(id);
  return true;
}

// Device numbers from fstatat where statx is missing altogether.
void devices_from_stat(int fd, const char* name, int flags, Attributes& attributes) {
  struct stat status;
  if (fstatat(fd, name, &status, flags | AT_SYMLINK_NOFOLLOW) != 0) return;
  attributes.device_major = major(status.st_dev);
  attributes.device_minor = minor(status.st_dev);
}

Attributes attributes_of(int fd, const char* name, int flags) {
  struct statx status {};
  Attributes attributes;
  const bool have_statx = statx(fd, name, flags | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &status) == 0;
  if (!have_statx || (status.stx_mask & STATX_MNT_ID) == 0) {
    attributes.known_mount = mount_id_from_handle(fd, name, flags, &attributes.mount_id);
  }
  if (!have_statx) {
    devices_from_stat(fd, name, flags, attributes);
    return attributes;
  }
  const auto has = [&status](unsigned long long attribute) {
    return (status.stx_attributes_mask & attribute) != 0 && (status.stx_attributes & attribute) != 0;
  };
  attributes.append_only = has(STATX_ATTR_APPEND);
  attributes.immutable = has(STATX_ATTR_IMMUTABLE);
  attributes.mount_root = has(STATX_ATTR_MOUNT_ROOT);
  if ((status.stx_mask & STATX_MNT_ID) != 0) {
    attributes.known_mount = true;
    attributes.mount_id = status.stx_mnt_id;
  }
  attributes.device_major = status.stx_dev_major;
  attributes.device_minor = status.stx_dev_minor;
  return attributes;
}

Attributes directory_attributes(int dir_fd) { return attributes_of(dir_fd, "", AT_EMPTY_PATH); }

// A rename cannot replace a mount point (a bind-mounted single file).
bool is_mount_point(const Attributes& file, const Attributes& directory) {
  if (file.known_mount && directory.known_mount) return file.mount_id != directory.mount_id;
  if (file.mount_root) return true;
  return file.device_major != directory.device_major || file.device_minor != directory.device_minor;
}

bool has_capability(int capability) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_TO_INDEX(capability)].effective & CAP_TO_MASK(capability)) != 0;
}

// The id an unmapped owner reads as (/proc/sys/kernel/overflowuid or
// overflowgid), 65534 where it cannot be read.
unsigned long long overflow_id(const char* file_name) {
  unsigned long long id = kOverflowId;
  if (std::FILE* file = std::fopen(file_name, "re")) {
    if (std::fscanf(file, "%llu", &id) != 1) id = kOverflowId;
    std::fclose(file);
  }
  return id;
}

// Whether id has a mapping in this user namespace, from /proc/self/uid_map
// (or gid_map): "first-inside first-outside count" lines. Outside the
// initial namespace's identity map, an owner that reads as the overflow id
// is one without a mapping, whatever the map covers; without /proc too.
bool is_mapped(const char* map, const char* overflow_file, unsigned long long id) {
  const bool overflow = id == overflow_id(overflow_file);
  std::FILE* file = std::fopen(map, "re");
  if (file == nullptr) return !overflow;
  bool mapped = false;
  bool identity = false;
  int lines = 0;
  unsigned long long inside = 0;
  unsigned long long outside = 0;
  unsigned long long count = 0;
  while (std::fscanf(file, "%llu %llu %llu", &inside, &outside, &count) == 3) {
    ++lines;
    identity = inside == 0 && outside == 0 && count == 4294967295ULL;
    mapped = mapped || (id >= inside && id - inside < count);
  }
  std::fclose(file);
  if (overflow && !(identity && lines == 1)) return false;
  return mapped;
}

// In a sticky directory only the file's owner, the directory's owner or a
// process with CAP_FOWNER over the file (its owner and group mapped in this
// user namespace) may rename over it.
bool sticky_directory_allows_rename(const struct stat& directory, const struct stat& file) {
  if ((directory.st_mode & S_ISVTX) == 0) return true;
  const uid_t user = geteuid();
  if (user == file.st_uid || user == directory.st_uid) return true;
  return has_capability(CAP_FOWNER) && is_mapped("/proc/self/uid_map", "/proc/sys/kernel/overflowuid", file.st_uid) &&
         is_mapped("/proc/self/gid_map", "/proc/sys/kernel/overflowgid", file.st_gid);
}

// protected_regular refuses an O_CREAT open of another user's file in a
// sticky directory, even to root.
bool open_may_meet_protected_regular(const struct stat& directory, const struct stat& file) {
  return (directory.st_mode & S_ISVTX) != 0 && file.st_uid != geteuid() && file.st_uid != directory.st_uid;
}

// fs.protected_regular, -1 where it cannot be read.
int protected_regular_level() {
  int level = -1;
  if (std::FILE* file = std::fopen("/proc/sys/fs/protected_regular", "re")) {
    if (std::fscanf(file, "%d", &level) != 1) level = -1;
    std::fclose(file);
  }
  return level;
}

// The kernel's rule for such an open (one that may meet it): refused at
// level 1 in a world-writable directory, at level 2 also in a
// group-writable one.
bool protected_regular_refuses(const struct stat& directory, int level) {
  if (level <= 0) return false;
  if ((directory.st_mode & S_IWOTH) != 0) return true;
  return level >= 2 && (directory.st_mode & S_IWGRP) != 0;
}

// A replacement is this process's file: it keeps the old file's owner only
// where this user owns it or may give it away (CAP_CHOWN, the owner mapped
// in this user namespace). Elsewhere the file is written in place, as the
// shell's `>` and cp onto an existing file keep its owner.
bool owner_can_be_kept(const struct stat& file) {
  if (geteuid() == file.st_uid) return true;
  return has_capability(CAP_CHOWN) && is_mapped("/proc/self/uid_map", "/proc/sys/kernel/overflowuid", file.st_uid);
}

bool directory_takes_renames(int dir_fd, const Attributes& directory) {
  return !directory.append_only && !directory.immutable && faccessat(dir_fd, ".", W_OK | X_OK, AT_EACCESS) == 0;
}

}  // namespace

MethodChoice choose_method_for_file(const char* path, const Target& target) {
  MethodChoice choice;
  const Attributes file = attributes_of(target.dir_fd, target.name.c_str(), 0);
  // What an open for writing without O_APPEND meets on such a file.
  if (file.append_only || file.immutable) {
    choice.error = errno_code(EPERM);
    return choice;
  }
  if (faccessat(target.dir_fd, target.name.c_str(), W_OK, AT_EACCESS) != 0) {
    choice.error = last_errno_code();
    return choice;
  }
  struct stat directory;
  if (fstat(target.dir_fd, &directory) != 0) {
    choice.error = last_errno_code();
    return choice;
  }
  if (open_may_meet_protected_regular(directory, target.status)) {
    // The rule applied as the kernel applies it, so that nothing is opened
    // for writing (which copies the file up on overlayfs) unless it is to be
    // written in place; where the setting cannot be read, the kernel is asked.
    const int level = protected_regular_level();
    if (level < 0) {
      choice.error = open_in_place_for_writing(-1, path, O_CREAT, &choice.write_fd);
      if (choice.error) return choice;
    } else if (protected_regular_refuses(directory, level)) {
      choice.error = errno_code(EACCES);
      return choice;
    }
  }
  const Attributes directory_flags = directory_attributes(target.dir_fd);
  const bool renamable = !is_mount_point(file, directory_flags) && directory_takes_renames(target.dir_fd, directory_flags) &&
                         sticky_directory_allows_rename(directory, target.status) && owner_can_be_kept(target.status);
  choice.method = renamable ? Method::replace : Method::in_place;
  return choice;
}

Method choose_method_for_new_file(const Target& target) {
  return directory_attributes(target.dir_fd).append_only ? Method::in_place : Method::replace;
}

}  // namespace sphgrid::detail
