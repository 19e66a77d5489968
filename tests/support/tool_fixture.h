// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The sphgrid command run as a child process inside a fresh folder.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reference/plain_grid_file.h"
#include "run_process.h"
#include "temporary_folder.h"
#include "text_compare.h"

inline const std::string kKeptContent = "an earlier file that must survive\n";

class ToolTest : public TemporaryFolderTest {
 protected:
  std::string existing_file(const std::string& name) const {
    std::ofstream(path(name), std::ios::binary) << kKeptContent;
    return path(name);
  }

  static ProcessResult sphgrid(const std::vector<std::string>& arguments, const ProcessOptions& options = {}) {
    return run_process(SPHGRID_TOOL_PATH, arguments, options);
  }

  static StartedProcess start_sphgrid(const std::vector<std::string>& arguments, const ProcessOptions& options = {}) {
    return start_process(SPHGRID_TOOL_PATH, arguments, options);
  }

  // A large run, and a small one started once the large has written: both
  // succeed and output holds one whole grid of either.
  static void expect_overlapping_runs_leave_one_whole_grid(const std::string& output) {
    const StartedProcess large = start_sphgrid({"300", output});
    ASSERT_TRUE(wait_until_written(large.pid, 1));
    const ProcessResult small = sphgrid({"20", output});
    const ProcessResult large_result = finish_process(large);
    EXPECT_EQ(small.status, 0) << small.err;
    EXPECT_EQ(large_result.status, 0) << large_result.err;
    const std::string found = contents(output);
    const std::string expected = plain::plain_grid_file(found.size() == plain::plain_grid_file(20).size() ? 20 : 300);
    EXPECT_SAME_TEXT(expected, found);
  }
};
