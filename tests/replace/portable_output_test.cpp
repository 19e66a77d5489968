// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The output library's portable fallback (the C library alone), built
// from its sources into this test: an existing file is written beside and
// put in place only when committed, so that a dropped or failed output
// keeps the old content; a new file that is dropped goes.
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "sphgrid/replace/replace.h"
#include "support/temporary_folder.h"
#include "support/text_compare.h"

namespace {

namespace fs = std::filesystem;

using PortableOutputTest = TemporaryFolderTest;

TEST_F(PortableOutputTest, ExistingFileKeepsItsContentUntilTheCommit) {
  const struct {
    const char* what;
    bool existed;
    bool committed;
    const char* left;  // null: no file at the path
  } cases[] = {
      {"an existing file, dropped", true, false, "old\n"},
      {"an existing file, committed", true, true, "new\n"},
      {"a new file, dropped", false, false, nullptr},
      {"a new file, committed", false, true, "new\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = path("grid.txt");
    fs::remove(file);
    if (c.existed) std::ofstream(file, std::ios::binary) << "old\n";
    {
      sphgrid::OutputFile output;
      ASSERT_FALSE(sphgrid::open_output_file(file.c_str(), output));
      ASSERT_EQ(std::fputs("new\n", sphgrid::output_stream(output)), 1);
      if (c.existed) {
        EXPECT_EQ(read_file(file), "old\n") << "the old file changed before the commit";
      }
      if (c.committed) {
        EXPECT_FALSE(sphgrid::commit_output_file(output));
      }
    }
    if (c.left == nullptr) {
      EXPECT_EQ(names_in_folder(), std::set<std::string>{});
    } else {
      EXPECT_EQ(read_file(file), c.left);
      EXPECT_EQ(names_in_folder(), std::set<std::string>{"grid.txt"});
    }
  }
}

// A FIFO (with a reader, so that its open does not wait) is written as it
// is, never replaced by a regular file.
TEST_F(PortableOutputTest, FifoIsWrittenAsItIs) {
  const std::string fifo = path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  sphgrid::OutputFile output;
  ASSERT_FALSE(sphgrid::open_output_file(fifo.c_str(), output));
  ASSERT_EQ(std::fputs("new\n", sphgrid::output_stream(output)), 1);
  EXPECT_FALSE(sphgrid::commit_output_file(output));
  char got[8] = {};
  EXPECT_EQ(read(reader, got, sizeof got), 4);
  close(reader);
  EXPECT_EQ(std::string(got), "new\n");
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(names_in_folder(), std::set<std::string>{"fifo"});
}

// A link stays a link; the file it names keeps its permissions.
TEST_F(PortableOutputTest, LinkedFileIsReplacedWithItsPermissions) {
  const std::string file = path("grid.txt");
  std::ofstream(file, std::ios::binary) << "old\n";
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_symlink("grid.txt", path("link"));
  sphgrid::OutputFile output;
  ASSERT_FALSE(sphgrid::open_output_file(path("link").c_str(), output));
  ASSERT_EQ(std::fputs("new\n", sphgrid::output_stream(output)), 1);
  EXPECT_FALSE(sphgrid::commit_output_file(output));
  EXPECT_TRUE(fs::is_symlink(path("link")));
  EXPECT_EQ(read_file(file), "new\n");
  EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(names_in_folder(), (std::set<std::string>{"grid.txt", "link"}));
}

}  // namespace
