// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The output and save calls used the ways a caller may get them wrong or
// meet the edges: a stream the caller closed, an output opened twice, an
// output with nothing open, a failed step's table, a save that would wait
// on its own process, a reader behind a lease, and the hidden names a
// folder's file system can take.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "reference/plain_grid_file.h"
#include "replace/hidden_names.h"
#include "sphgrid/gridfile/gridfile.h"
#include "sphgrid/replace/replace.h"
#include "support/temporary_folder.h"
#include "support/text_compare.h"
#include "support/write_lease.h"

namespace {

namespace fs = std::filesystem;

class OutputApiTest : public TemporaryFolderTest {
 protected:
  std::string existing(const std::string& name) const {
    std::ofstream(path(name), std::ios::binary) << "old\n";
    return path(name);
  }
};

// Closing the stream is allowed to the caller: the commit then puts the
// file in place without closing it again (a double free before).
TEST_F(OutputApiTest, StreamClosedByTheCallerIsCommittedOnce) {
  const struct {
    const char* what;
    std::string path;
    sphgrid::OutputMethod method;
  } cases[] = {
      {"a replacement", existing("old.txt"), sphgrid::OutputMethod::replace},
      {"a new file", path("new.txt"), sphgrid::OutputMethod::replace},
      {"a device", "/dev/null", sphgrid::OutputMethod::direct},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sphgrid::OutputFile output;
    ASSERT_FALSE(sphgrid::open_output_file(c.path.c_str(), output));
    EXPECT_EQ(sphgrid::output_method(output), c.method);
    ASSERT_EQ(std::fputs("new\n", sphgrid::output_stream(output)), 1);
    ASSERT_EQ(std::fclose(sphgrid::output_stream(output)), 0);
    // A descriptor opened now may take the stream's number: still closed.
    const int reuse = open(c.path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_FALSE(sphgrid::commit_output_file(output));
    if (reuse >= 0) close(reuse);
    if (c.method != sphgrid::OutputMethod::direct) {
      EXPECT_EQ(read_file(c.path), "new\n");
    }
  }
  EXPECT_EQ(names_in_folder(), (std::set<std::string>{"new.txt", "old.txt"}));
}

// An output that is open is not opened again: the second call is
// already_begun and the first goes on to its commit.
TEST_F(OutputApiTest, OutputOpenedTwiceKeepsTheFirst) {
  const std::string first = existing("first.txt");
  const std::string second = existing("second.txt");
  sphgrid::OutputFile output;
  ASSERT_FALSE(sphgrid::open_output_file(first.c_str(), output));
  EXPECT_EQ(sphgrid::open_output_file(second.c_str(), output), sphgrid::errc::already_begun);
  EXPECT_EQ(sphgrid::open_output_file(nullptr, output), sphgrid::errc::already_begun);
  ASSERT_NE(sphgrid::output_stream(output), nullptr);
  ASSERT_EQ(std::fputs("new\n", sphgrid::output_stream(output)), 1);
  EXPECT_FALSE(sphgrid::commit_output_file(output));
  EXPECT_EQ(read_file(first), "new\n");
  EXPECT_EQ(read_file(second), "old\n");
  EXPECT_EQ(names_in_folder(), (std::set<std::string>{"first.txt", "second.txt"}));
}

// Every call on an output with nothing open says so, a reservation too.
TEST_F(OutputApiTest, CallsOnAnEmptyOutputAreNotStarted) {
  sphgrid::OutputFile never_opened;
  sphgrid::OutputFile committed;
  ASSERT_FALSE(sphgrid::open_output_file(path("x.txt").c_str(), committed));
  ASSERT_FALSE(sphgrid::commit_output_file(committed));
  for (sphgrid::OutputFile* output : {&never_opened, &committed}) {
    EXPECT_EQ(sphgrid::reserve_output_size(*output, 1 << 20), sphgrid::errc::not_started);
    EXPECT_EQ(sphgrid::output_stream(*output), nullptr);
    EXPECT_EQ(sphgrid::commit_output_file(*output), sphgrid::errc::not_started);
  }
}

// A step that fails hands the table back, as the one-call save does, as
// far as it was filled; the 2-argument form frees it.
TEST_F(OutputApiTest, FailedStepHandsTheTableBack) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
  const sphgrid::SamplingGrid grid = sphgrid::make_sampling_grid(200);
  sphgrid::AngleTable table;
  ASSERT_FALSE(sphgrid::create_angle_table(grid, table));
  const std::int32_t count = table.count;
  sphgrid::GridFileSave save;
  sphgrid::WriteProgress progress;
  ASSERT_FALSE(sphgrid::begin_save(save, "/dev/full", grid, std::move(table), progress).error);
  sphgrid::SaveResult result;
  while (!result.error && !sphgrid::save_done(save)) result = sphgrid::save_step(save, progress, table);
  EXPECT_EQ(result.error, std::errc::no_space_on_device);
  EXPECT_EQ(result.step, sphgrid::SaveStep::write);
  EXPECT_FALSE(save.state) << "a failed step abandons the save";
  ASSERT_EQ(table.count, count) << "the table was not handed back";
  EXPECT_EQ(sphgrid::angle_at(table, 0), sphgrid::polar_angle(grid, 0));
}

// A second save in this process on a file the first is writing in place
// would wait for itself for ever: it fails at once. The file is written in
// place here because its path is a /proc link to a deleted file.
TEST_F(OutputApiTest, SaveWaitingOnItsOwnProcessFailsAtOnce) {
  const std::string file = existing("deleted.txt");
  const int held = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(unlink(file.c_str()), 0);
  const std::string link = "/proc/self/fd/" + std::to_string(held);
  const sphgrid::SamplingGrid grid = sphgrid::make_sampling_grid(50);
  sphgrid::GridFileSave first;
  sphgrid::WriteProgress first_progress;
  ASSERT_FALSE(sphgrid::begin_save(first, link.c_str(), grid, first_progress).error);
  // A hang here is the fault: the alarm ends the test process.
  const unsigned previous_alarm = alarm(60);
  sphgrid::GridFileSave second;
  sphgrid::WriteProgress second_progress;
  const sphgrid::SaveResult refused = sphgrid::begin_save(second, link.c_str(), grid, second_progress);
  alarm(previous_alarm);
  EXPECT_EQ(refused.error, std::errc::resource_deadlock_would_occur);
  EXPECT_FALSE(second.state);
  while (!sphgrid::save_done(first)) ASSERT_FALSE(sphgrid::save_step(first, first_progress).error);
  EXPECT_FALSE(sphgrid::finish_save(first).error);
  EXPECT_SAME_TEXT(plain::plain_grid_file(50), read_file(link));
  close(held);
}

// A reader meets another process's write lease as a save does: at once,
// file_locked, where the open would wait for the lease-break time (45 s).
TEST_F(OutputApiTest, ReaderBehindAWriteLeaseFailsAtOnce) {
  const std::string file = path("grid.txt");
  ASSERT_FALSE(sphgrid::save_grid_file(file.c_str(), 2).error);
  ScopedWriteLease lease;
  std::string why;
  if (!take_write_lease(file, &lease, &why)) GTEST_SKIP() << "no leases here: " << why;
  sphgrid::GridFileContents contents;
  const sphgrid::ReadResult result = sphgrid::read_grid_file(file.c_str(), contents);
  lease.release();
  EXPECT_EQ(result.error, sphgrid::errc::file_locked);
  ASSERT_FALSE(sphgrid::read_grid_file(file.c_str(), contents).error) << "without the lease";
}

bool is_utf8(const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || at + length > text.size()) return false;
    for (std::size_t i = 1; i < length; ++i) {
      if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return false;
    }
    at += length;
  }
  return true;
}

// Hidden names fit the folder's longest name, cut no UTF-8 character, are
// recognised as the target's and as no other name's, and short names in a
// 255-byte file system keep the form they always had.
TEST(HiddenNames, FitTheFolderAndCutNoCharacter) {
  std::string two_byte_name;
  for (int i = 0; i < 120; ++i) two_byte_name += "\xC3\xA9";
  std::string three_byte_name;
  for (int i = 0; i < 80; ++i) three_byte_name += "\xE2\x82\xAC";
  const struct {
    const char* what;
    std::string name;
    std::size_t name_max;
  } cases[] = {
      {"a short name", "grid.txt", 255},
      {"200 bytes, kept whole", std::string(200, 'a'), 255},
      {"201 bytes, hashed", std::string(201, 'a'), 255},
      {"two-byte characters across byte 200", two_byte_name, 255},
      {"three-byte characters across byte 200", three_byte_name, 255},
      {"eCryptfs's 143 bytes", std::string(120, 'b'), 143},
      {"two-byte characters in 143 bytes", two_byte_name, 143},
      {"a short name in 143 bytes", "grid.txt", 143},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string hidden = sphgrid::detail::hidden_name_for(c.name, c.name_max);
    EXPECT_LE(hidden.size(), c.name_max);
    EXPECT_TRUE(is_utf8(hidden)) << hidden;
    EXPECT_TRUE(sphgrid::detail::is_hidden_name_of(hidden, c.name, c.name_max));
    EXPECT_FALSE(sphgrid::detail::is_hidden_name_of(hidden, c.name + "x", c.name_max));
    if (c.name.size() <= 200 && c.name_max == 255) {
      EXPECT_EQ(hidden.substr(0, c.name.size() + 10), "." + c.name + ".sphgrid-");
    }
  }
}

}  // namespace
