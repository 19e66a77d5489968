// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
#include "hidden_names.h"

#include <algorithm>
#include <atomic>
#include <climits>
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
// A name's hidden names add a dot, ".sphgrid-" and the suffix (18 bytes);
// a long name's also a hash (34 bytes in all).
constexpr std::size_t kLongFormAdded = 34;
constexpr std::size_t kKeptNameLength = 200;

// Names up to this many bytes are kept whole: 200 in a 255-byte name. A
// short name's hidden names are then at most limit + 18 bytes long, a long
// name's at least limit - 3 + 34, since its kept part loses at most the
// three leading bytes of a cut character: the two kinds cannot meet.
std::size_t kept_limit(std::size_t name_max) {
  return name_max > kLongFormAdded ? std::min(kKeptNameLength, name_max - kLongFormAdded) : 0;
}

// The first bytes of a long name, ending before a UTF-8 continuation byte
// so that no character is cut (exFAT refuses names that are not UTF-8).
std::size_t kept_length(const std::string& name, std::size_t limit) {
  std::size_t kept = limit;
  for (int back = 0; back < 3 && kept > 0 && (static_cast<unsigned char>(name[kept]) & 0xC0) == 0x80; ++back) --kept;
  return kept;
}

// FNV-1a, 64 bits, as 16 hexadecimal digits.
std::string name_hash(const std::string& name) {
  unsigned long long hash = 0xcbf29ce484222325ULL;
  for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
  std::string digits(16, '0');
  for (std::size_t i = 16; i-- > 0; hash >>= 4) digits[i] = "0123456789abcdef"[hash & 15];
  return digits;
}

std::string hidden_prefix_for(const std::string& target_name, std::size_t name_max) {
  const std::size_t limit = kept_limit(name_max);
  const bool whole = target_name.size() <= limit;
  std::string prefix(1, '.');
  prefix.append(target_name, 0, whole ? target_name.size() : kept_length(target_name, limit));
  prefix.append(".sphgrid-");
  if (!whole) prefix.append(name_hash(target_name));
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
// a live run seen through another mount; so may an empty one, which a run
// through a view that drops the mark at creation (bindfs) has made and not
// yet marked.
bool may_be_live(const struct stat& file) {
  if ((file.st_mode & kBeingWrittenMark) == 0 && file.st_size != 0) return false;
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
  // The mark is looked at again once the file is locked, the last moment
  // before the removal, for a run through another view that set it late.
  if (fstat(fd, &locked) == 0 && S_ISREG(locked.st_mode) && !may_be_live(locked) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      fstatat(dir_fd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == locked.st_dev &&
      named.st_ino == locked.st_ino && !may_be_live(named)) {
    unlinkat(dir_fd, name, 0);
  }
  close(fd);
}

}  // namespace

std::size_t longest_name_in(int dir_fd) noexcept {
  const long longest = fpathconf(dir_fd, _PC_NAME_MAX);
  return longest > 0 && longest < NAME_MAX ? static_cast<std::size_t>(longest) : NAME_MAX;
}

std::string hidden_name_for(const std::string& target_name, std::size_t name_max) {
  unsigned long long bits = random_bits();
  std::string name = hidden_prefix_for(target_name, name_max);
  for (std::size_t i = 0; i < kSuffixLength; ++i) {
    name += kSuffixAlphabet[bits % 36];
    bits /= 36;
  }
  return name;
}

bool is_hidden_name_of(const std::string& name, const std::string& target_name, std::size_t name_max) {
  const std::string prefix = hidden_prefix_for(target_name, name_max);
  if (name.size() != prefix.size() + kSuffixLength || name.compare(0, prefix.size(), prefix) != 0) return false;
  for (std::size_t i = prefix.size(); i < name.size(); ++i) {
    if (!is_suffix_character(name[i])) return false;
  }
  return true;
}

void remove_abandoned_hidden_files(int dir_fd, const std::string& target_name, std::size_t name_max) noexcept {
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
      if (entry->d_name[0] == '.' && is_hidden_name_of(entry->d_name, target_name, name_max)) candidates.emplace_back(entry->d_name);
    }
  } catch (...) {
    candidates.clear();  // out of memory: nothing is swept this time
  }
  closedir(directory);
  for (const std::string& name : candidates) remove_if_abandoned(dir_fd, name.c_str());
}

}  // namespace sphgrid::detail
