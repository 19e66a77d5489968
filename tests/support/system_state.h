// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Machine state a test changes and puts back: mounts, sysctls and file
// flags. Each is undone by its destructor; a test skips where it cannot
// make the change. They are the machine's own, so they are changed only
// when SPHGRID_TEST_MACHINE_STATE=1 asks for it (CI does): otherwise every
// call below refuses and the test skips, saying why.
#pragma once

#include <string>

#include <gtest/gtest.h>

// True when SPHGRID_TEST_MACHINE_STATE=1 is set.
bool machine_state_changes_asked();

inline constexpr const char* kMachineStateNotAsked =
    "changes mounts, sysctls or file flags: runs only with SPHGRID_TEST_MACHINE_STATE=1";

// At the start of a test that changes the machine's state.
#define SKIP_UNLESS_MACHINE_STATE_ASKED() \
  if (!machine_state_changes_asked()) GTEST_SKIP() << kMachineStateNotAsked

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
// mount -t overlay -o lowerdir=lower,upperdir=upper,workdir=work overlay where.
bool mount_overlay(const std::string& lower, const std::string& upper, const std::string& work,
                   const std::string& where, ScopedMount* mount);

// chattr(1) flags (FS_IOC_SETFLAGS) added to a file or folder for the
// test and taken off after it.
struct ScopedFileFlags {
  ScopedFileFlags() = default;
  ScopedFileFlags(const ScopedFileFlags&) = delete;
  ScopedFileFlags& operator=(const ScopedFileFlags&) = delete;
  ~ScopedFileFlags();
  std::string path;
  int previous = 0;
};

// chattr +flags path; false where the file system or the user cannot.
bool add_file_flags(const std::string& path, int flags, ScopedFileFlags* scoped);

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
