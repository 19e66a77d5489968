// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
#include "system_state.h"

#include <algorithm>
#include <fstream>
#include <sys/mount.h>

ScopedMount::~ScopedMount() {
  if (!where.empty()) umount2(where.c_str(), MNT_DETACH);
}

bool mount_tmpfs(const std::string& where, const std::string& options, ScopedMount* mount) {
  if (::mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) != 0) return false;
  mount->where = where;
  return true;
}

bool bind_mount(const std::string& source, const std::string& where, ScopedMount* mount) {
  if (::mount(source.c_str(), where.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
  mount->where = where;
  return true;
}

bool remount_read_only(const ScopedMount& mount) {
  return ::mount(nullptr, mount.where.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

ScopedSysctl::~ScopedSysctl() {
  if (!file.empty()) std::ofstream(file) << previous << "\n";
}

bool set_sysctl(const std::string& name, const std::string& value, ScopedSysctl* sysctl) {
  std::string file = "/proc/sys/" + name;
  std::replace(file.begin() + 10, file.end(), '.', '/');
  std::string previous;
  if (!(std::ifstream(file) >> previous)) return false;
  std::ofstream out(file);
  if (!(out << value << "\n") || !out.flush()) return false;
  sysctl->file = file;
  sysctl->previous = previous;
  return true;
}
