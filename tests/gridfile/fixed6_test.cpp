// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The "%f" formatter against the C library, on the cases where a formatter
// of its own can go wrong: exact ties, rounding boundaries, signed and tiny
// zeros, and a large random sample.
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sphgrid/gridfile/gridfile.h"
#include "gridfile/writer/fixed6_inline.h"

namespace sphgrid {
namespace {

std::string fixed6(double value) {
  char text[kFixed6MaxLength];
  return std::string(text, append_fixed6(text, value));
}

std::string printf_fixed6(double value) {
  char text[kFixed6MaxLength + 8];
  const int length = std::snprintf(text, sizeof text, "%f", value);
  return std::string(text, static_cast<std::size_t>(length));
}

// Counts the values on which the formatter and printf disagree, naming the first.
::testing::AssertionResult all_match_printf(const std::vector<double>& values) {
  std::size_t mismatches = 0;
  std::string first;
  for (const double value : values) {
    if (fixed6(value) == printf_fixed6(value)) continue;
    if (mismatches++ == 0) {
      char bits[32];
      std::snprintf(bits, sizeof bits, "%016llx", static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(value)));
      first = std::string(bits) + ": " + fixed6(value) + " vs printf " + printf_fixed6(value);
    }
  }
  if (mismatches == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << mismatches << " of " << values.size() << " differ, first " << first;
}

std::vector<double> with_negatives(std::vector<double> values) {
  const std::size_t count = values.size();
  for (std::size_t n = 0; n < count; ++n) values.push_back(-values[n]);
  return values;
}

TEST(Fixed6, KnownTexts) {
  const struct {
    double value;
    const char* text;
  } cases[] = {{0.0, "0.000000"},       {-0.0, "-0.000000"},          {1.0, "1.000000"},
               {-1.0, "-1.000000"},     {0.5, "0.500000"},            {3.14159265358979, "3.141593"},
               {1e-300, "0.000000"},    {-1e-300, "-0.000000"},       {0.0000005, "0.000000"},
               {0.0000015, "0.000002"}, {0.99999949, "0.999999"},      {0.99999951, "1.000000"},
               {4294967295.5, "4294967295.500000"}, {4294967296.0, "4294967296.000000"}};
  for (const auto& c : cases) EXPECT_EQ(fixed6(c.value), c.text) << c.text;
}

// A double is exactly halfway between two six-decimal numbers only when it
// is an odd multiple of 1/128; every one in [-4, 4] is tried, and a spread
// of them up to 2^32.
TEST(Fixed6, ExactTiesRoundLikePrintf) {
  std::vector<double> ties;
  for (std::int64_t t = 1; t < 4 * 128; t += 2) ties.push_back(static_cast<double>(t) / 128);
  for (std::int64_t t = 4 * 128 + 1; t < (std::int64_t{1} << 39); t = t * 3 + 2) ties.push_back(static_cast<double>(t) / 128);
  EXPECT_TRUE(all_match_printf(with_negatives(ties)));
}

TEST(Fixed6, ZerosTinyAndSubnormalValuesKeepTheirSign) {
  std::vector<double> values = {0.0,     std::numeric_limits<double>::denorm_min(), DBL_MIN,
                                DBL_MIN * 0.75, 1e-310, 1e-200, 1e-17, 6.123233995736766e-17,
                                4.999999e-7, 5e-7, 5.000001e-7, std::nextafter(5e-7, 0.0), std::nextafter(5e-7, 1.0)};
  EXPECT_TRUE(all_match_printf(with_negatives(values)));
}

// Every rounding boundary (k + 1/2) millionths in [0, 1], each at the double
// nearest to it and one ulp either side, and a sample of those up to pi.
TEST(Fixed6, NeighboursOfRoundingBoundariesMatchPrintf) {
  std::vector<double> values;
  auto add_neighbourhood = [&values](std::int64_t k) {
    const double boundary = (static_cast<double>(k) + 0.5) / 1e6;
    values.push_back(std::nextafter(boundary, 0.0));
    values.push_back(boundary);
    values.push_back(std::nextafter(boundary, 4.0));
  };
  for (std::int64_t k = 0; k <= 1000000; ++k) add_neighbourhood(k);
  for (std::int64_t k = 1000001; k < 3141593; k += 7) add_neighbourhood(k);
  EXPECT_TRUE(all_match_printf(with_negatives(values)));
}

TEST(Fixed6, RandomValuesInTheFilesRangesMatchPrintf) {
  std::mt19937_64 random(20261221);
  std::uniform_real_distribution<double> coordinate(-1.0, 1.0);
  std::uniform_real_distribution<double> angle(0.0, 3.14159265358979);
  std::vector<double> values;
  for (int n = 0; n < 1000000; ++n) values.push_back(coordinate(random));
  for (int n = 0; n < 1000000; ++n) values.push_back(angle(random));
  EXPECT_TRUE(all_match_printf(values));
}

// Every double prints like printf, infinities and NaNs (-nan too) included.
TEST(Fixed6, ArbitraryBitPatternsMatchPrintf) {
  std::mt19937_64 random(7);
  std::vector<double> values;
  for (int n = 0; n < 200000; ++n) values.push_back(std::bit_cast<double>(random()));
  const double huge[] = {4294967296.0, std::nextafter(4294967296.0, 0.0), 1e15, 9007199254740993.0, 1e300, DBL_MAX,
                         std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
                         std::numeric_limits<double>::signaling_NaN()};
  values.insert(values.end(), std::begin(huge), std::end(huge));
  EXPECT_TRUE(all_match_printf(with_negatives(values)));
}

}  // namespace
}  // namespace sphgrid

namespace sphgrid {
namespace {

// "d.dddddd" of millionths, spelled digit by digit.
std::string spelled_millionths(std::uint32_t millionths) {
  std::string text = "d.dddddd";
  text[0] = static_cast<char>('0' + millionths / 1000000);
  for (int place = 7; place >= 2; --place, millionths /= 10) text[static_cast<std::size_t>(place)] = static_cast<char>('0' + millionths % 10);
  return text;
}

std::string word_text(std::uint64_t word) {
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  char text[8];
  std::memcpy(text, &word, 8);
  return std::string(text, 8);
}

// The table and the arithmetic word: every count the conversions take.
TEST(Fixed6, BothDigitWordsSpellEveryMillionthsCount) {
  for (std::uint32_t millionths = 0; millionths < 10000000; ++millionths) {
    const std::string expected = spelled_millionths(millionths);
    ASSERT_EQ(expected, word_text(detail::one_digit_fixed6_word(millionths))) << millionths;
    ASSERT_EQ(expected, word_text(detail::one_digit_fixed6_word_arithmetic(millionths))) << millionths;
  }
}

}  // namespace
}  // namespace sphgrid
