// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Comparing big texts line by line: a failure names the first line that
// differs, with both versions, and never builds a diff of whole files.
#pragma once

#include <string>

// "" when the texts are equal; otherwise one line such as
// `line 12: expected "0.5 0.1 0.2", found "0.5 0.1 0.3"`.
std::string first_difference(const std::string& expected, const std::string& actual);

// The bytes of the file at path; empty if it cannot be read.
std::string read_file(const std::string& path);

#define EXPECT_SAME_TEXT(expected, actual) EXPECT_EQ(first_difference((expected), (actual)), "")
#define ASSERT_SAME_TEXT(expected, actual) ASSERT_EQ(first_difference((expected), (actual)), "")
