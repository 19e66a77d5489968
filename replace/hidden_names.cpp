// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
#include "hidden_names.h"

#include <atomic>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace sphgrid::detail {
namespace {

constexpr char kSuffixAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kSuffixLength = 8;
// Leaves room in a 255-byte name for the dot, ".sphgrid-", a hash and the
// suffix. A short name's hidden names are at most 218 bytes long, a long
// name's exactly 234: the two kinds cannot meet.
constexpr std::size_t kKeptNameLength = 200;

// FNV-1a, 64 bits, as 16 hexadecimal digits.
std::string name_hash(const std::string& name) {
  unsigned long long hash = 0xcbf29ce484222325ULL;
  for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
  std::string digits(16, '0');
  for (std::size_t i = 16; i-- > 0; hash >>= 4) digits[i] = "0123456789abcdef"[hash & 15];
  return digits;
}

std::string hidden_prefix_for(const std::string& target_name) {
  std::string prefix(1, '.');
  prefix.append(target_name, 0, kKeptNameLength);
  prefix.append(".sphgrid-");
  if (target_name.size() > kKeptNameLength) prefix.append(name_hash(target_name));
  return prefix;
}

unsigned long long random_bits() {
  unsigned long long bits = 0;
  if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof bits)) return bits;
  // No entropy yet: time, process and a counter still make clashes rare,
  // and every creation is exclusive anyway.
  static std::atomic<unsigned long long> counter{0};
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<unsigned long long>(now.tv_nsec) ^ (static_cast<unsigned long long>(getpid()) << 20) ^
         (++counter * 0x9E3779B97F4A7C15ULL);
}

bool is_suffix_character(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// A file marked as being written that was written to lately may belong to
// a live run seen through another mount.
bool may_be_live(const struct stat& file) {
  if ((file.st_mode & kBeingWrittenMark) == 0) return false;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec - file.st_mtim.tv_sec < kLiveFileAgeSeconds;
}

// Removes name if it is a regular file that this process can lock, that is,
// whose run has ended, and that still is the file it locked.
void remove_if_abandoned(int dir_fd, const char* name) {
  const int fd = openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat locked;
  struct stat named;
  if (fstat(fd, &locked) == 0 && S_ISREG(locked.st_mode) && !may_be_live(locked) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      fstatat(dir_fd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == locked.st_dev &&
      named.st_ino == locked.st_ino) {
    unlinkat(dir_fd, name, 0);
  }
  close(fd);
}

}  // namespace

std::string hidden_name_for(const std::string& target_name) {
  unsigned long long bits = random_bits();
  std::string name = hidden_prefix_for(target_name);
  for (std::size_t i = 0; i < kSuffixLength; ++i) {
    name += kSuffixAlphabet[bits % 36];
    bits /= 36;
  }
  return name;
}

bool is_hidden_name_of(const std::string& name, const std::string& target_name) {
  const std::string prefix = hidden_prefix_for(target_name);
  if (name.size() != prefix.size() + kSuffixLength || name.compare(0, prefix.size(), prefix) != 0) return false;
  for (std::size_t i = prefix.size(); i < name.size(); ++i) {
    if (!is_suffix_character(name[i])) return false;
  }
  return true;
}

void remove_abandoned_hidden_files(int dir_fd, const std::string& target_name) noexcept {
  const int list_fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (list_fd < 0) return;
  DIR* directory = fdopendir(list_fd);
  if (directory == nullptr) {
    close(list_fd);
    return;
  }
  // Names first, removals after, so the listing is not read while it changes.
  std::vector<std::string> candidates;
  try {
    while (const dirent* entry = readdir(directory)) {
      if (entry->d_name[0] == '.' && is_hidden_name_of(entry->d_name, target_name)) candidates.emplace_back(entry->d_name);
    }
  } catch (...) {
    candidates.clear();  // out of memory: nothing is swept this time
  }
  closedir(directory);
  for (const std::string& name : candidates) remove_if_abandoned(dir_fd, name.c_str());
}

}  // namespace sphgrid::detail
