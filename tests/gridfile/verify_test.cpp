// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The verification against the plain writer's files: they match whole, fed
// in pieces of any size; every change, cut and addition is told at its
// first byte, with the line and column counted here from the text; the
// header's faults; what the reader takes but the tool never prints; the
// path, stream and buffer forms, their refusals and their messages.
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reference/plain_grid_file.h"
#include "sphgrid/gridfile/gridfile.h"
#include "support/temporary_folder.h"

namespace sphgrid {
namespace {

// The file fed in pieces of piece bytes (0: whole).
VerifyResult verify_in_pieces(const std::string& text, std::size_t piece) {
  // The loop below advances by piece, so a piece of 0 would never end it; 0 instead takes the
  // buffer form, which needs no verifier.
  if (piece == 0) return verify_grid_file(text.data(), text.size());
  GridFileVerifier verifier;
  EXPECT_FALSE(begin_verify(verifier));
  // Feeding stops once the verifier has settled its answer, so on a text with an early difference
  // the later pieces are never handed over.
  for (std::size_t at = 0; at < text.size() && !verify_settled(verifier); at += piece) {
    // A difference is not an error: verify_bytes must return no error even for the piece that
    // holds it. The min trims the last piece to what is left of the text.
    EXPECT_FALSE(verify_bytes(verifier, text.data() + at, std::min(piece, text.size() - at)));
  }
  // Needed even when every byte matched, because a text that is cut short differs only at its end,
  // which the pieces alone cannot show.
  return finish_verify(verifier);
}

// The offset of line and column (from 1) in text.
std::uint64_t place_offset(const std::string& text, std::uint64_t line, std::uint64_t column) {
  std::size_t start = 0;
  for (std::uint64_t n = 1; n < line; ++n) start = text.find('\n', start) + 1;
  return start + column - 1;
}

struct Place {
  std::uint64_t line;
  std::uint64_t column;
};

// Where offset lies in text, counted the plain way.
Place place_of(const std::string& text, std::size_t offset) {
  Place place{1, 1};
  for (std::size_t k = 0; k < offset; ++k) {
    if (text[k] == '\n') {
      ++place.line;
      place.column = 1;
    } else {
      ++place.column;
    }
  }
  return place;
}

// The difference told at offset, as expected, or what is wrong.
std::string told_at(const VerifyResult& result, const std::string& text, std::size_t offset, int expected,
                    int found) {
  // The place is counted in text, which may be the unchanged file: both files agree before offset,
  // so either gives the same line and column.
  const Place place = place_of(text, offset);
  // Returned as a string, with "" for success, so that a failing EXPECT_EQ prints what was told.
  // An error comes first, before the fields of a comparison are looked at.
  if (result.error) return "error " + result.error.message();
  if (result.matches) return "told a match";
  if (result.offset != offset || result.line != place.line || result.column != place.column ||
      result.expected != expected || result.found != found) {
    return "told offset " + std::to_string(result.offset) + " line " + std::to_string(result.line) + " column " +
           std::to_string(result.column) + " expected " + std::to_string(result.expected) + " found " +
           std::to_string(result.found) + "; the difference is at offset " + std::to_string(offset) + " line " +
           std::to_string(place.line) + " column " + std::to_string(place.column);
  }
  return "";
}

// 0 takes the buffer form. The odd sizes make the cuts fall at shifting places within lines, and
// the last, 1048579 bytes, splits only the largest file.
const std::size_t kPieces[] = {0, 1, 7, 4096, (std::size_t{1} << 20) + 3};

TEST(Verify, TheToolsFilesMatchInPiecesOfAnySize) {
  for (const std::int32_t B : {0, 1, 2, 13, 150}) {
    const std::string text = plain::plain_grid_file(B);
    for (const std::size_t piece : kPieces) {
      if (piece == 1 && B == 150) continue;  // a byte at a time, on the small files
      const VerifyResult result = verify_in_pieces(text, piece);
      ASSERT_FALSE(result.error) << "B = " << B << ", pieces of " << piece;
      EXPECT_TRUE(result.matches) << "B = " << B << ", pieces of " << piece << ": line " << result.line
                                  << ", column " << result.column;
      EXPECT_EQ(result.N, 2 * B);
      // On a match the offset is the number of bytes verified and the line is 0, which no
      // difference can have since lines count from 1.
      EXPECT_EQ(result.offset, text.size());
      EXPECT_EQ(result.line, 0u);
    }
  }
}

TEST(Verify, AChangedByteIsToldWhereItIs) {
  // B = 150: over 3 MiB, so that changes fall on both sides of the writer's pieces.
  const std::string text = plain::plain_grid_file(150);
  // Offset 6 is the first byte after the header "1\n300\n", which takes 2 + 4 bytes; text.size() -
  // 1 is the final newline.
  std::vector<std::size_t> offsets = {6, 7, 30, (std::size_t{1} << 20) - 1, std::size_t{1} << 20,
                                      (std::size_t{1} << 20) + 1, (std::size_t{3} << 20), text.size() / 2 + 13,
                                      text.size() - 10, text.size() - 2, text.size() - 1};
  // The seed is fixed and the standard defines this engine's output, so each run tries the same
  // offsets. Taking the remainder keeps that true across libraries, which a standard distribution
  // would not promise.
  std::mt19937_64 random(20270103);
  for (int n = 0; n < 20; ++n) offsets.push_back(random() % text.size());
  for (const std::size_t offset : offsets) {
    std::string changed = text;
    // Writes 7, or 8 where a 7 already stands, so that the byte really changes whatever it was.
    changed[offset] = changed[offset] == '7' ? '8' : '7';
    for (const std::size_t piece : {std::size_t{0}, std::size_t{4093}}) {
      const VerifyResult result = verify_in_pieces(changed, piece);
      // Through unsigned char, so that the value is 0 to 255 even where char is signed.
      const int expected = static_cast<unsigned char>(text[offset]);
      const int found = static_cast<unsigned char>(changed[offset]);
      if (offset < 6) continue;  // in the header "1\n300\n", which names another N: the table below
      EXPECT_EQ(told_at(result, text, offset, expected, found), "") << "byte " << offset << ", pieces of " << piece;
    }
  }
}

TEST(Verify, EveryDigitTheReaderWouldTakeInsteadIsRefused) {
  // Each digit of the B = 2 file replaced by each other digit: every one
  // still parses, and none is the tool's.
  const std::string text = plain::plain_grid_file(2);
  int refused = 0;
  // Starts after the header "1\n4\n", whose four bytes choose N: another digit there could name a
  // different grid rather than a wrong byte of this one.
  for (std::size_t offset = 4; offset < text.size(); ++offset) {
    if (text[offset] < '0' || text[offset] > '9') continue;
    for (char digit = '0'; digit <= '9'; ++digit) {
      if (digit == text[offset]) continue;
      std::string changed = text;
      changed[offset] = digit;
      // ASSERT rather than EXPECT, so that a general failure stops at the first digit instead of
      // printing thousands of messages.
      ASSERT_EQ(told_at(verify_grid_file(changed.data(), changed.size()), text, offset,
                        static_cast<unsigned char>(text[offset]), digit),
                "")
          << "byte " << offset << " as " << digit;
      ++refused;
    }
  }
  // Guards against the loops passing by trying nothing. Each digit gives nine changed files, so
  // this needs at least 445 digits after the header.
  EXPECT_GT(refused, 4000);
}

TEST(Verify, WhatTheReaderTakesButTheToolNeverPrintsIsRefused) {
  const std::string text = plain::plain_grid_file(1);
  struct Case {
    const char* name;
    std::string from, to;
  };
  const Case cases[] = {
      {"a leading zero", "0.785398\n0.785398\n2", "00.785398\n0.785398\n2"},
      {"a negative angle", "2.356194\n2.356194\n", "-2.356194\n2.356194\n"},
      {"a plus sign", "\n0.707107 0.000000 0.707107\n", "\n+0.707107 0.000000 0.707107\n"},
      {"a nine-digit integer part", "2.356194\n2.356194\n", "100000002.356194\n2.356194\n"},
  };
  for (const Case& c : cases) {
    std::string changed = text;
    const std::size_t at = changed.find(c.from);
    // Must stop the test here: replace would throw for a position of npos.
    ASSERT_NE(at, std::string::npos) << c.name;
    changed.replace(at, c.from.size(), c.to);
    // The replacement may begin like the original, so the difference can lie after at. With
    // "00.785398" for "0.785398" the first zeros agree, and the fault is the second byte: "."
    // expected, "0" found.
    std::size_t offset = at;
    while (changed[offset] == text[offset]) ++offset;
    EXPECT_EQ(told_at(verify_grid_file(changed.data(), changed.size()), text, offset,
                      static_cast<unsigned char>(text[offset]), static_cast<unsigned char>(changed[offset])),
              "")
        << c.name;
  }
}

TEST(Verify, ACutOrAnAdditionIsToldWhereTheFilesPart) {
  const std::string text = plain::plain_grid_file(150);
  // A cut to length bytes leaves text[length] as the first one missing, so that byte is expected
  // and the end of the file found. Length 6 leaves the header alone, and 7 ends one byte into the
  // first point.
  for (const std::size_t length : {std::size_t{6}, std::size_t{7}, std::size_t{1} << 20, text.size() / 3,
                                   text.size() - 1}) {
    for (const std::size_t piece : {std::size_t{0}, std::size_t{65537}}) {
      const VerifyResult result = verify_in_pieces(text.substr(0, length), piece);
      EXPECT_EQ(told_at(result, text, length, static_cast<unsigned char>(text[length]), kVerifyEndOfFile), "")
          << "cut to " << length << " bytes";
    }
  }
  // The zero byte is built by count, since a string made from the literal "\0" would be empty and
  // add nothing.
  for (const std::string& extra : {std::string("\n"), std::string("0.000000\n"), std::string(1, '\0')}) {
    const std::string longer = text + extra;
    EXPECT_EQ(told_at(verify_grid_file(longer.data(), longer.size()), longer, text.size(), kVerifyEndOfFile,
                      static_cast<unsigned char>(extra[0])),
              "")
        << "followed by " << extra.size() << " bytes";
  }
}

TEST(Verify, HeaderFaultsAreToldAtTheFirstByteNoToolFileHas) {
  struct Case {
    std::string bytes;
    std::uint64_t line, column;
    std::int32_t N;
    int expected, found;
  };
  // Stands in expected where no single byte is the right one, because several digits could
  // continue N.
  const int side = kVerifySideDigits;
  const int end = kVerifyEndOfFile;
  // N is -1 until the header is whole. N's digits are told as soon as no even number up to 46340
  // can begin with them: "7" could go on to 70, so its newline is the fault, while "4635" fails at
  // the 5, being odd itself and too large with a further digit. After "0" only a newline can
  // follow, so "02" fails at the 2.
  const Case cases[] = {
      {"", 1, 1, -1, '1', end},
      {"2\n2\n", 1, 1, -1, '1', '2'},
      {"1", 1, 2, -1, '\n', end},
      {"1\r\n2\r\n", 1, 2, -1, '\n', '\r'},
      {"1\n", 2, 1, -1, side, end},
      {"1\n\n", 2, 1, -1, side, '\n'},
      {"1\n-2\n", 2, 1, -1, side, '-'},
      {"1\n+2\n", 2, 1, -1, side, '+'},
      {"1\n 2\n", 2, 1, -1, side, ' '},
      {"1\n02\n", 2, 2, -1, side, '2'},
      {"1\n7\n", 2, 2, -1, side, '\n'},
      {"1\n4635\n", 2, 4, -1, side, '5'},
      {"1\n46342\n", 2, 5, -1, side, '2'},
      {"1\n463400\n", 2, 6, -1, side, '0'},
      {"1\n46340", 2, 6, -1, side, end},
      {"1\n2", 2, 2, -1, side, end},
      {"1\n2\n", 3, 1, 2, '0', end},
      {"1\n0\n\n", 3, 1, 0, end, '\n'},
      {"1\n4\n0.382683 0.000000 0.923880\n", 4, 1, 4, '0', end},
  };
  for (const Case& c : cases) {
    // Pieces of one byte split the header between all its bytes, so the verifier must carry a
    // half-read N from call to call.
    for (const std::size_t piece : {std::size_t{0}, std::size_t{1}}) {
      const VerifyResult result = verify_in_pieces(c.bytes, piece);
      ASSERT_FALSE(result.error);
      EXPECT_FALSE(result.matches) << c.bytes;
      // Ties the offset to the table's line and column, so the three cannot disagree. It also
      // holds at the end of the bytes, where the place is one past the last.
      EXPECT_EQ(result.offset, place_offset(c.bytes, c.line, c.column)) << c.bytes;
      EXPECT_EQ(result.line, c.line) << c.bytes;
      EXPECT_EQ(result.column, c.column) << c.bytes;
      EXPECT_EQ(result.N, c.N) << c.bytes;
      EXPECT_EQ(result.expected, c.expected) << c.bytes;
      EXPECT_EQ(result.found, c.found) << c.bytes;
    }
  }
}

// Files written in a temporary folder of the test's own.
class VerifyFiles : public TemporaryFolderTest {
 protected:
  std::string file_holding(const std::string& name, const std::string& bytes) const {
    const std::string at = path(name);
    // The stream is a temporary, destroyed at the end of this statement, so the bytes are flushed
    // and the file closed before its path is returned. Binary mode keeps newlines as they are.
    std::ofstream(at, std::ios::binary) << bytes;
    return at;
  }
};

TEST_F(VerifyFiles, PathsAndStreamsAreReadToTheirEnd) {
  const std::string text = plain::plain_grid_file(13);
  const std::string file = file_holding("grid13.txt", text);
  const VerifyResult by_path = verify_grid_file(file.c_str());
  EXPECT_TRUE(by_path.matches && by_path.offset == text.size());
  std::FILE* stream = std::fopen(file.c_str(), "rb");
  ASSERT_NE(stream, nullptr);
  // From the stream's position: a grid file after a line of something else.
  const std::string prefixed = file_holding("prefixed.txt", "kept\n" + text);
  std::FILE* after = std::fopen(prefixed.c_str(), "rb");
  ASSERT_NE(after, nullptr);
  // Skips the five bytes of "kept\n". The match below shows that reading starts at the stream's
  // position and not at the start of the file.
  ASSERT_EQ(std::fseek(after, 5, SEEK_SET), 0);
  EXPECT_TRUE(verify_grid_file(stream).matches);
  EXPECT_TRUE(verify_grid_file(after).matches);
  // The streams remain the caller's: verifying leaves them open, and the test closes them.
  std::fclose(stream);
  std::fclose(after);
  EXPECT_EQ(verify_grid_file(path("no_such_folder/g.txt").c_str()).error, std::errc::no_such_file_or_directory);
  // A folder must give an error, not pass for an empty file. Comparing with std::errc goes through
  // error conditions, so the code's own category need not be the generic one.
  EXPECT_EQ(verify_grid_file(dir_.c_str()).error, std::errc::is_a_directory);
}

TEST(Verify, MisuseIsRefusedAsAValue) {
  // The casts choose the overload, since a bare nullptr would fit both the path and the stream
  // form.
  EXPECT_EQ(verify_grid_file(static_cast<const char*>(nullptr)).error, errc::null_argument);
  EXPECT_EQ(verify_grid_file(static_cast<std::FILE*>(nullptr)).error, errc::null_argument);
  // A null buffer is refused only when it claims to hold bytes; with size 0 it is an empty file.
  EXPECT_EQ(verify_grid_file(nullptr, 3).error, errc::null_argument);
  EXPECT_TRUE(verify_grid_file(nullptr, 0).error == std::error_code{});  // an empty file, told at line 1
  GridFileVerifier verifier;
  EXPECT_EQ(verify_bytes(verifier, "1", 1), errc::not_started);
  EXPECT_EQ(finish_verify(verifier).error, errc::not_started);
  EXPECT_FALSE(verify_settled(verifier));
  ASSERT_FALSE(begin_verify(verifier));
  // The refused second begin must leave the first in force, which the finish without an error
  // below confirms. Nothing was fed, so that finish tells a difference, not an error.
  EXPECT_EQ(begin_verify(verifier), errc::already_begun);
  EXPECT_FALSE(finish_verify(verifier).error);
  // Finishing gives up the state that begin_verify set.
  EXPECT_FALSE(verifier.state);
}

TEST(Verify, MessagesNameThePlaceAndBothBytes) {
  struct Case {
    std::string bytes;
    const char* message;
  };
  const std::string b1 = plain::plain_grid_file(1);
  std::string changed = b1;
  changed[b1.find("0.785398")] = '1';
  const Case cases[] = {
      {b1, "g.txt: the grid file for N = 2, byte for byte"},
      {changed, "g.txt: line 7, column 1: not the grid file for N = 2: expected \"0\", found \"1\""},
      {b1.substr(0, 20), "g.txt: line 3, column 17: not the grid file for N = 2: expected \"0\", found the end of the file"},
      {b1 + "x", "g.txt: line 11, column 1: not the grid file for N = 2: expected the end of the file, found \"x\""},
      {"1\n7\n", "g.txt: line 2, column 2: not a grid file's header: expected N, an even number of rows from 0 to "
                 "46340, found \"\\n\""},
      {std::string("1\0", 2), "g.txt: line 1, column 2: not a grid file's header: expected \"\\n\", found \"\\x00\""},
      {"\xff", "g.txt: line 1, column 1: not a grid file's header: expected \"1\", found \"\\xFF\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(verify_message(verify_grid_file(c.bytes.data(), c.bytes.size()), "g.txt"), c.message);
  }
  // A null name drops the "g.txt: " prefix and leaves the rest of the message as it was.
  EXPECT_EQ(verify_message(verify_grid_file(b1.data(), b1.size()), nullptr), "the grid file for N = 2, byte for byte");
  // A file that cannot be read gets another form of message: the quoted path and the system's text
  // for the error, with no line or column.
  EXPECT_EQ(verify_message(verify_grid_file("/nonexistent/g.txt"), "/nonexistent/g.txt"),
            "cannot verify \"/nonexistent/g.txt\": No such file or directory");
}

}  // namespace
}  // namespace sphgrid
