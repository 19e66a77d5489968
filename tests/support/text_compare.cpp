// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
#include "text_compare.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace {

constexpr std::size_t kShownLength = 80;

// One line for the account, cut short; the end of the text shows as such.
std::string shown_line(const std::string& text, std::size_t start) {
  if (start >= text.size()) return "<end of text>";
  // find gives npos when no line feed follows, and min turns that into the end of the text.
  const std::size_t end = std::min(text.find('\n', start), text.size());
  std::string line(1, '"');
  line.append(text, start, std::min(end - start, kShownLength));
  line.push_back('"');
  if (end - start > kShownLength) line.append("...");
  if (end == text.size()) line.append(" (no line feed)");
  return line;
}

}  // namespace

std::string first_difference(const std::string& expected, const std::string& actual) {
  // The form with four iterators stops at the end of the shorter text, so a text that is only the
  // beginning of the other still counts as different.
  const auto mismatch = std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end());
  if (mismatch.first == expected.end() && mismatch.second == actual.end()) return "";
  const auto offset = static_cast<std::size_t>(mismatch.first - expected.begin());
  // Steps back to the start of the differing line. For "a\nbc\n" against "a\nbd\n" the offset is
  // 3, rfind finds the line feed at 1, start is 2 and the number is 2. On the first line rfind
  // gives npos, and adding 1 wraps it to 0. The texts agree up to start, so it fits both.
  const std::size_t start = offset == 0 ? 0 : expected.rfind('\n', offset - 1) + 1;
  const auto number = 1 + std::count(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(start), '\n');
  return "line " + std::to_string(number) + ": expected " + shown_line(expected, start) + ", found " +
         shown_line(actual, start);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
