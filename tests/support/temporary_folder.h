// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// A test that works in a fresh folder of its own under TMPDIR (or /tmp),
// removed with everything in it after the test.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "text_compare.h"

// A fresh folder under TMPDIR (or /tmp), from a name prefix; empty when it
// cannot be made.
inline std::string make_temporary_folder(const std::string& prefix) {
  std::error_code error;
  const std::filesystem::path root = std::filesystem::temp_directory_path(error);
  if (error) return {};
  std::string name = (root / (prefix + "-XXXXXX")).string();
  return mkdtemp(name.data()) != nullptr ? name : std::string();
}

class TemporaryFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = make_temporary_folder(std::string("sphgrid-") + test->test_suite_name());
    ASSERT_FALSE(dir_.empty()) << "cannot make a temporary folder";
  }
  // A test may have taken its folder's permissions away to refuse new files.
  void TearDown() override {
    if (dir_.empty()) return;
    std::error_code ignored;
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // The names in the folder, so that a test can see nothing was left beside.
  std::set<std::string> names_in_folder() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) names.insert(entry.path().filename().string());
    return names;
  }

  static std::string contents(const std::string& file) { return read_file(file); }

  std::filesystem::path dir_;
};
