// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
#include "attributes.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "grid/errno_code.h"

namespace sphgrid::detail {
namespace {

constexpr const char* kAccessAcl = "system.posix_acl_access";
constexpr const char* kDefaultAcl = "system.posix_acl_default";  // directories only
constexpr const char* kCapability = "security.capability";        // removed by any write

// The kernel's binary ACL: a 4-byte version, then 8-byte entries of a
// 16-bit tag, 16-bit permissions and a 32-bit id.
constexpr std::uint16_t kAclGroupObject = 0x04;
constexpr std::size_t kAclHeader = 4;
constexpr std::size_t kAclEntry = 8;

// The owning group's own permissions in an ACL (the mode's group bits hold
// the mask instead); 7 when the ACL cannot be read.
unsigned owning_group_permissions(const std::vector<char>& acl) {
  for (std::size_t at = kAclHeader; at + kAclEntry <= acl.size(); at += kAclEntry) {
    std::uint16_t tag = 0;
    std::uint16_t permissions = 0;
    std::memcpy(&tag, acl.data() + at, sizeof tag);
    std::memcpy(&permissions, acl.data() + at + 2, sizeof permissions);
    if (tag == kAclGroupObject) return permissions & 7u;
  }
  return 7;
}

ssize_t read_attribute(const AttributeSource& from, const char* name, void* value, std::size_t size) {
  return from.fd >= 0 ? fgetxattr(from.fd, name, value, size) : getxattr(from.path, name, value, size);
}

ssize_t list_attributes(const AttributeSource& from, char* list, std::size_t size) {
  if (from.fd < 0 && from.path == nullptr) return 0;
  return from.fd >= 0 ? flistxattr(from.fd, list, size) : listxattr(from.path, list, size);
}

// The attribute's value; false when it cannot be read (a trusted or
// security attribute this process may list but not read).
bool attribute_value(const AttributeSource& from, const char* name, std::vector<char>& value) {
  for (;;) {
    const ssize_t size = read_attribute(from, name, nullptr, 0);
    if (size < 0) return false;
    value.resize(static_cast<std::size_t>(size));
    const ssize_t got = read_attribute(from, name, value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;  // ERANGE: it grew between the calls
  }
}

std::vector<std::string> attribute_names(const AttributeSource& from) {
  std::vector<std::string> names;
  const ssize_t size = list_attributes(from, nullptr, 0);
  if (size <= 0) return names;
  std::vector<char> list(static_cast<std::size_t>(size));
  const ssize_t got = list_attributes(from, list.data(), list.size());
  for (ssize_t at = 0; at < got;) {
    names.emplace_back(list.data() + at);
    at += static_cast<ssize_t>(names.back().size()) + 1;
  }
  return names;
}

struct AclCopy {
  bool had_acl = false;
  bool copied = false;
  unsigned group_object = 7;
};

// Copies every extended attribute that may be read and set; reports on the
// ACL. An ACL that cannot be read leaves the owning group nothing.
AclCopy copy_extended_attributes(const AttributeSource& from, int to, DeferredAttributes& deferred) {
  AclCopy acl;
  acl.had_acl = from.fd < 0 && from.path == nullptr;  // unknown: taken as one not copied
  acl.group_object = acl.had_acl ? 0 : 7;
  std::vector<char> value;
  for (const std::string& name : attribute_names(from)) {
    if (name == kDefaultAcl) continue;
    const bool readable = attribute_value(from, name.c_str(), value);
    if (name == kCapability) {
      deferred.has_capability = readable;
      if (readable) deferred.capability = value;
      continue;
    }
    const bool copied = readable && fsetxattr(to, name.c_str(), value.data(), value.size(), 0) == 0;
    if (name == kAccessAcl) {
      acl.had_acl = true;
      acl.copied = copied;
      acl.group_object = readable ? owning_group_permissions(value) : 0;
    }
  }
  return acl;
}

// Owner and group as the old file had them. Returns false when the group
// could not be kept, so that the caller keeps the group bits from a group
// that never had them.
bool copy_ownership(const struct stat& old, int to) {
  if (fchown(to, old.st_uid, old.st_gid) == 0) return true;
  return fchown(to, static_cast<uid_t>(-1), old.st_gid) == 0;
}

// fchmod with the mark where the file system takes it, else set_mode_at_most.
std::error_code set_mode_marked(int fd, mode_t mode, mode_t mark) noexcept {
  if (mark != 0 && fchmod(fd, mode | mark) == 0) return {};
  return set_mode_at_most(fd, mode);
}

}  // namespace

std::error_code set_mode_at_most(int fd, mode_t mode) noexcept {
  if (fchmod(fd, mode) == 0) return {};
  const int error = errno;
  struct stat status;
  if (fstat(fd, &status) == 0 && (status.st_mode & 07777 & ~mode) == 0) return {};
  return errno_code(error);
}

void set_deferred_attributes(const DeferredAttributes& deferred, int fd) noexcept {
  if (deferred.has_capability) (void)fsetxattr(fd, kCapability, deferred.capability.data(), deferred.capability.size(), 0);
}

std::error_code copy_file_attributes(const AttributeSource& from, const struct stat& old, int to, mode_t mark,
                                     DeferredAttributes& deferred) noexcept {
  mode_t mode = old.st_mode & 07777;
  if (!copy_ownership(old, to)) mode &= ~static_cast<mode_t>(S_IRWXG | S_ISGID);
  if (const std::error_code error = set_mode_marked(to, mode, mark)) return error;
  AclCopy acl;
  try {
    acl = copy_extended_attributes(from, to, deferred);
  } catch (...) {
    return std::make_error_code(std::errc::not_enough_memory);
  }
  if (acl.copied) return {};
  // An ACL inherited from the directory's default ACL goes: the old file
  // had none, or its own could not be copied.
  if (fremovexattr(to, kAccessAcl) != 0 && errno != ENODATA && errno != ENOTSUP) {
    return last_errno_code();
  }
  if (acl.had_acl) {
    // Without its ACL the group bits would give the owning group the mask's
    // rights: give it no more than its own entry had.
    mode = (mode & ~static_cast<mode_t>(S_IRWXG)) | static_cast<mode_t>((acl.group_object << 3) & (mode & S_IRWXG));
  }
  return set_mode_marked(to, mode, mark);
}

}  // namespace sphgrid::detail
