// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Machine state a test changes and puts back: mounts and sysctls. Each is
// undone by its destructor; a test skips where it cannot make the change.
#pragma once

#include <string>

// A mount made by the test (tmpfs or a bind), unmounted at the end.
struct ScopedMount {
  ScopedMount() = default;
  ScopedMount(const ScopedMount&) = delete;
  ScopedMount& operator=(const ScopedMount&) = delete;
  ~ScopedMount();
  std::string where;  // empty when the mount could not be made
};

// mount -t tmpfs -o options tmpfs where.
bool mount_tmpfs(const std::string& where, const std::string& options, ScopedMount* mount);
// mount --bind source where (where must exist).
bool bind_mount(const std::string& source, const std::string& where, ScopedMount* mount);
// mount -o remount,ro where.
bool remount_read_only(const ScopedMount& mount);

// A /proc/sys value set for the test and restored after it.
struct ScopedSysctl {
  ScopedSysctl() = default;
  ScopedSysctl(const ScopedSysctl&) = delete;
  ScopedSysctl& operator=(const ScopedSysctl&) = delete;
  ~ScopedSysctl();
  std::string file;
  std::string previous;
};

// Sets /proc/sys/NAME (dots as slashes) to value; false where not allowed.
bool set_sysctl(const std::string& name, const std::string& value, ScopedSysctl* sysctl);
