// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The sphgrid command run as a child process: its arguments, its file and
// every way a run can fail.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "reference/plain_grid_file.h"
#include "support/tool_fixture.h"

namespace {

const std::string kUsage = "Usage : ./sphgrid B fichier\n";

std::string cannot_write(const std::string& path, int error) {
  return "sphgrid: cannot write \"" + path + "\": " + std::strerror(error) + "\n";
}

TEST_F(ToolTest, WrongArgumentCountPrintsUsageAndTouchesNothing) {
  const std::string kept = existing_file("kept.txt");
  // The calls pass 0, 1, 1, 3, 4 and 1 arguments, never two. "--help" gets the usage text through
  // its count alone, and kept is named in several places to show that no call opens it.
  const std::vector<std::vector<std::string>> calls = {
      {}, {"2"}, {kept}, {"2", kept, "extra"}, {"2", kept, "x", "y"}, {"--help"}};
  for (const auto& arguments : calls) {
    const ProcessResult result = sphgrid(arguments);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, kUsage);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(contents(kept), kKeptContent);
  }
  // The one entry is kept.txt, so no call left a new file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

TEST_F(ToolTest, BIsReadLikeTheCLibrarysConversion) {
  const struct {
    const char* text;
    std::int32_t B;
  } cases[] = {{"3x", 3}, {" +2", 2}, {"abc", 0}, {"", 0}, {"007", 7}, {"-0", 0}, {"\t5", 5}, {"150", 150}};
  for (const auto& c : cases) {
    const std::string output = path("grid.txt");
    const ProcessResult result = sphgrid({c.text, output});
    EXPECT_EQ(result.status, 0) << c.text;
    EXPECT_EQ(result.out + result.err, "") << c.text;
    EXPECT_SAME_TEXT(plain::plain_grid_file(c.B), contents(output)) << c.text;
  }
}

TEST_F(ToolTest, BOutsideTheRangeIsRejectedBeforeTheOutputIsOpened) {
  const std::string kept = existing_file("kept.txt");
  const std::string missing = path("missing.txt");
  // -1 and 23171 lie just outside the range. 2147483648 is one more than a signed 32-bit integer
  // holds, and 4294967298 is 2^32 + 2, which would pass as 2 if it were cut to 32 bits. The last
  // one does not fit in 64 bits either.
  for (const char* text : {"-1", "-23170", "23171", "2147483648", "4294967298", "99999999999999999999"}) {
    for (const std::string& output : {kept, missing}) {
      const ProcessResult result = sphgrid({text, output});
      EXPECT_EQ(result.status, 1) << text;
      EXPECT_EQ(result.out, "") << text;
      EXPECT_EQ(result.err, std::string("sphgrid: B must be an integer from 0 to 23170, not \"") + text + "\"\n");
    }
    // The file is neither emptied nor created, which is what shows that B is checked before the
    // output is opened.
    EXPECT_EQ(contents(kept), kKeptContent);
    EXPECT_FALSE(std::filesystem::exists(missing));
  }
}

TEST_F(ToolTest, OutputThatCannotBeOpenedIsReported) {
  const struct {
    std::string output;
    // A folder cannot be opened for writing, a missing parent folder is not created, and an empty
    // path names no file. Each gives the error number whose text the message must end with.
    int error;
  } cases[] = {{dir_.string(), EISDIR}, {path("no/such/folder/grid.txt"), ENOENT}, {"", ENOENT}};
  for (const auto& c : cases) {
    const ProcessResult result = sphgrid({"2", c.output});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "sphgrid: cannot open \"" + c.output + "\": " + std::strerror(c.error) + "\n");
  }
}

TEST_F(ToolTest, AngleTableThatCannotBeAllocatedLeavesTheFileAsItWas) {
  const std::string kept = existing_file("kept.txt");
#ifdef SPHGRID_SANITIZED
  // The sanitizer's shadow memory does not fit under an address space limit;
  // its own allocation cap makes the 16 GiB table fail instead.
  const ProcessResult result =
      sphgrid({"23170", kept}, ProcessOptions{{}, {"ASAN_OPTIONS=allocator_may_return_null=1:max_allocation_size_mb=4096"}, false});
#else
  // The limit is 1 GiB, while the table for B = 23170 needs 23170 * 23170 * 32 = 17179164800
  // bytes, just under 16 GiB, so the allocation fails whatever memory the machine has.
  const ProcessResult result = sphgrid({"23170", kept}, with_limits({.address_space_bytes = 1L << 30}));
#endif
  const std::string message = "sphgrid: cannot allocate the angle table (17179164800 bytes)\n";
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
#ifdef SPHGRID_SANITIZED
  // The sanitizer warns of the failed allocation on its own line first.
  EXPECT_TRUE(result.err.ends_with(message)) << result.err;
#else
  EXPECT_EQ(result.err, message);
#endif
  // Opening the output for a new grid would have emptied it, so the kept text shows that the table
  // is allocated before that.
  EXPECT_EQ(contents(kept), kKeptContent);
}

// B = 23170 fails on its first 1 MiB write; B = 2 is one short write at the
// end of the run (the stream is unbuffered). Neither may report success.
TEST_F(ToolTest, FullDeviceIsReportedPromptly) {
  for (const char* text : {"23170", "2"}) {
    const ProcessResult result = sphgrid({text, "/dev/full"});
    EXPECT_EQ(result.status, 1) << text;
    EXPECT_EQ(result.out, "") << text;
    // /dev/full opens normally and refuses each write with ENOSPC, so the message must be the one
    // for writing and not the one for opening.
    EXPECT_EQ(result.err, cannot_write("/dev/full", ENOSPC)) << text;
  }
}

TEST_F(ToolTest, ValidRunReplacesAnExistingFileAndPrintsNothing) {
  const std::string output = path("grid.txt");
  // If the tool wrote over the old bytes without emptying the file first, a grid shorter than
  // 100000 bytes would be followed by leftover x characters and the comparison would fail.
  std::ofstream(output, std::ios::binary) << std::string(100000, 'x');
  const ProcessResult result = sphgrid({"5", output});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_SAME_TEXT(plain::plain_grid_file(5), contents(output));
}

TEST_F(ToolTest, PathIsUsedUnchangedSoStandardOutputWorks) {
  // In the child /dev/stdout leads to the capture file, so the grid comes back in result.out. A
  // tool that put its text in a temporary file and renamed it over the path would not pass.
  const ProcessResult result = sphgrid({"4", "/dev/stdout"});
  EXPECT_EQ(result.status, 0);
  EXPECT_SAME_TEXT(plain::plain_grid_file(4), result.out);
  EXPECT_EQ(result.err, "");
}

TEST_F(ToolTest, NamedPipeWorksAsTheOutput) {
  const std::string fifo = path("grid.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  // Opening a named pipe for reading waits for a writer, and the other way round, so the reader
  // needs its own thread while sphgrid runs. It reads until the tool closes its end.
  std::thread reader([&] { received = contents(fifo); });
  const ProcessResult result = sphgrid({"3", fifo});
  // received belongs to the reader thread until the join, so it is compared only after it.
  reader.join();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out + result.err, "");
  EXPECT_SAME_TEXT(plain::plain_grid_file(3), received);
}

}  // namespace
