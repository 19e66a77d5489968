// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// How the grid file reaches its path: the path holds the old file or one
// whole grid, whatever stops the run, and links, permissions and outputs
// that are not regular files are treated as a user expects.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "reference/plain_grid_file.h"
#include "support/tool_fixture.h"

namespace {

namespace fs = std::filesystem;

// B = 2048 writes some 600 MB: a signal sent after its first 2 MiB
// arrives long before the end.
constexpr const char* kLongRunB = "2048";
// Each interrupted run is held back until this many bytes are written, so that the signal lands in
// the middle of the writing. Sent right after the start, it could end the process before the
// output was opened, and the checks would pass without any replacement to undo.
constexpr long kWrittenBeforeSignal = 2L << 20;

// A failed stat gives 0, which matches none of the modes expected below, so a missing file fails
// the comparison. The mask keeps the set-id and sticky bits too: one of them turning up also fails
// it.
unsigned permission_bits(const std::string& file) {
  struct stat status;
  return stat(file.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// SIGKILL cannot be caught, so no cleanup code runs for it. The folder can then hold just the old
// file only if the unfinished grid had no name in it.
TEST_F(ToolTest, SignalDuringARunLeavesTheOldFileAndNothingBeside) {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
    const std::string output = existing_file("grid.txt");
    const StartedProcess run = start_sphgrid({kLongRunB, output});
    ASSERT_TRUE(wait_until_written(run.pid, kWrittenBeforeSignal)) << strsignal(signal_number);
    kill(run.pid, signal_number);
    const ProcessResult result = finish_process(run);
    // The process must die of the signal itself. An exit with an error status after cleaning up
    // would hide the interruption from a calling shell.
    EXPECT_EQ(result.signal, signal_number) << "status " << result.status << ": " << result.err;
    EXPECT_EQ(result.out + result.err, "") << strsignal(signal_number);
    EXPECT_EQ(contents(output), kKeptContent) << strsignal(signal_number);
    EXPECT_EQ(names_in_folder(), std::set<std::string>{"grid.txt"}) << strsignal(signal_number);
  }
}

// Every signal whose default action ends the process undoes the run, also
// where the replacement has a name from the start (no O_TMPFILE links
// without /proc), and on a dangling link, whose target is not created.
TEST_F(ToolTest, EveryTerminatingSignalUndoesTheRun) {
#ifdef SPHGRID_SANITIZED
  const bool can_hide_proc = false;  // the sanitizers' runtime needs /proc
#else
  const bool can_hide_proc =
      geteuid() == 0 && run_process("/bin/sh", {"-c", "unshare -m sh -c 'mount -t tmpfs none /proc'"}).status == 0;
#endif
  const struct {
    int signal_number;
    bool dangling_link;
  } cases[] = {{SIGALRM, false}, {SIGUSR1, false}, {SIGUSR2, false}, {SIGXCPU, false}, {SIGPIPE, false},
               {SIGPOLL, false}, {SIGPROF, false}, {SIGVTALRM, false}, {SIGQUIT, false}, {SIGPWR, false},
               {SIGSTKFLT, false}, {SIGRTMIN, false}, {SIGRTMAX, false}, {SIGINT, true}, {SIGTERM, true}};
  for (const bool named : {false, true}) {
    if (named && !can_hide_proc) break;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(strsignal(c.signal_number)) + (c.dangling_link ? ", dangling link" : "") +
                   (named ? ", named replacement" : ""));
      fs::remove_all(dir_);
      fs::create_directory(dir_);
      std::string output = existing_file("grid.txt");
      if (c.dangling_link) {
        fs::remove(output);
        fs::create_symlink("grid.txt", dir_ / "link");
        output = path("link");
      }
      // No core file for SIGXCPU; the pid stays the tool's through the execs.
      const std::string script = std::string(named ? "mount -t tmpfs none /proc && " : "") +
                                 "ulimit -c 0 && exec \"$0\" \"$@\"";
      std::vector<std::string> arguments = {"-c", script, SPHGRID_TOOL_PATH, kLongRunB, output};
      if (named) arguments.insert(arguments.begin(), {"-m", "/bin/sh"});
      const StartedProcess run = start_process(named ? "/usr/bin/unshare" : "/bin/sh", arguments);
      ASSERT_TRUE(wait_until_written(run.pid, kWrittenBeforeSignal));
      kill(run.pid, c.signal_number);
      const ProcessResult result = finish_process(run);
      EXPECT_EQ(result.signal, c.signal_number) << "status " << result.status << ": " << result.err;
      EXPECT_EQ(result.out + result.err, "");
      if (c.dangling_link) {
        EXPECT_EQ(names_in_folder(), std::set<std::string>{"link"});
      } else {
        EXPECT_EQ(contents(output), kKeptContent);
        EXPECT_EQ(names_in_folder(), std::set<std::string>{"grid.txt"});
      }
    }
  }
  if (!can_hide_proc) GTEST_SKIP() << "the runs with named replacements not run: they need root and unshare -m, and no sanitizer";
}

// Without the harness ignoring SIGXFSZ, the limit must still be a write
// error rather than a silent death.
TEST_F(ToolTest, FileSizeLimitIsAWriteErrorThatKeepsTheOldFile) {
  const std::string output = existing_file("grid.txt");
  const ProcessResult result = sphgrid({"64", output}, with_limits({.file_size_bytes = 100000}));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "sphgrid: cannot write \"" + output + "\": " + std::strerror(EFBIG) + "\n");
  EXPECT_EQ(contents(output), kKeptContent);
  EXPECT_EQ(names_in_folder(), std::set<std::string>{"grid.txt"});
}

TEST_F(ToolTest, OverlappingRunsLeaveOneWholeGrid) {
  const std::string output = existing_file("grid.txt");
  // A fatal failure inside a helper returns from the helper only; the macro makes it end this test
  // as well.
  ASSERT_NO_FATAL_FAILURE(expect_overlapping_runs_leave_one_whole_grid(output));
  EXPECT_EQ(names_in_folder(), std::set<std::string>{"grid.txt"});
}

TEST_F(ToolTest, FailingRunBesideAGoodOneTakesNothingFromIt) {
  const std::string output = existing_file("grid.txt");
  const StartedProcess good = start_sphgrid({"300", output});
  // One byte written shows that the good run has its output open before the failing one starts, so
  // the failing run's cleanup happens with another replacement under way for the same path.
  ASSERT_TRUE(wait_until_written(good.pid, 1));
  const ProcessResult failing = sphgrid({"300", output}, with_limits({.file_size_bytes = 10000}));
  const ProcessResult good_result = finish_process(good);
  EXPECT_EQ(failing.status, 1);
  EXPECT_EQ(good_result.status, 0) << good_result.err;
  EXPECT_SAME_TEXT(plain::plain_grid_file(300), contents(output));
  EXPECT_EQ(names_in_folder(), std::set<std::string>{"grid.txt"});
}

TEST_F(ToolTest, ReplacedFileKeepsItsPermissionBitsAndANewOneFollowsTheUmask) {
  const std::string replaced = existing_file("replaced.txt");
  ASSERT_EQ(chmod(replaced.c_str(), 0604), 0);
  // The tool inherits this umask. A new file gets 0666 & ~027 = 0640, while 0604 put through the
  // same mask would drop to 0600, so finding 0604 shows that the old bits were carried over
  // unmasked.
  const mode_t previous = umask(027);
  const ProcessResult replacing = sphgrid({"3", replaced});
  const ProcessResult creating = sphgrid({"3", path("new.txt")});
  // The umask belongs to the whole test process, so it is put back before any check.
  umask(previous);
  EXPECT_EQ(replacing.status, 0) << replacing.err;
  EXPECT_EQ(creating.status, 0) << creating.err;
  EXPECT_EQ(permission_bits(replaced), 0604u);
  EXPECT_EQ(permission_bits(path("new.txt")), 0640u);
}

TEST_F(ToolTest, SymbolicLinkStaysALinkAndItsTargetIsReplaced) {
  const std::string target = existing_file("target.txt");
  fs::create_directory(dir_ / "links");
  // Relative targets count from the folder of the link, so both lead to files directly in dir_,
  // whatever the tool's working directory.
  fs::create_symlink("../target.txt", dir_ / "links" / "to-target");
  fs::create_symlink("../created.txt", dir_ / "links" / "dangling");
  const std::string grid = plain::plain_grid_file(2);
  for (const char* link : {"to-target", "dangling"}) {
    const ProcessResult result = sphgrid({"2", path(std::string("links/") + link)});
    EXPECT_EQ(result.status, 0) << link << ": " << result.err;
    // is_symlink looks at the link itself; a rename onto the link's own name would have left a
    // regular file here.
    EXPECT_TRUE(fs::is_symlink(dir_ / "links" / link)) << link;
  }
  EXPECT_SAME_TEXT(grid, contents(target));
  EXPECT_SAME_TEXT(grid, contents(path("created.txt")));
  EXPECT_EQ(names_in_folder(), (std::set<std::string>{"created.txt", "links", "target.txt"}));
}

// Renaming a new file onto one name leaves the other name with the old inode. Writing in place
// would change the content under both.
TEST_F(ToolTest, HardLinkedFileIsReplacedUnderTheGivenNameOnly) {
  const std::string output = existing_file("grid.txt");
  fs::create_hard_link(output, dir_ / "other-name.txt");
  const ProcessResult result = sphgrid({"2", output});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_SAME_TEXT(plain::plain_grid_file(2), contents(output));
  EXPECT_EQ(contents(path("other-name.txt")), kKeptContent);
}

TEST_F(ToolTest, WritableFileInAReadOnlyFolderIsWrittenInPlace) {
  // Root passes over permission bits, so the read-only folder would not hold it back; as root the
  // tool therefore has to run as nobody.
  if (geteuid() == 0 && !can_run_as_nobody(SPHGRID_TOOL_PATH)) GTEST_SKIP() << "root, and nobody cannot run the tool";
  const std::string output = existing_file("grid.txt");
  // Mode 0666 lets nobody write a file that root created. The folder is closed only after the file
  // exists, and 0555 then rules out creating a replacement beside it.
  ASSERT_EQ(chmod(output.c_str(), 0666), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0555), 0);
  ProcessOptions unprivileged;
  unprivileged.as_nobody = geteuid() == 0;
  const ProcessResult result = sphgrid({"4", output}, unprivileged);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_SAME_TEXT(plain::plain_grid_file(4), contents(output));
  EXPECT_EQ(names_in_folder(), std::set<std::string>{"grid.txt"});
}

// A caught signal empties a file written in place, so that no reader takes
// a cut grid for a whole one; SIGKILL cannot be caught and leaves it cut.
TEST_F(ToolTest, CaughtSignalEmptiesAFileWrittenInPlace) {
  if (geteuid() == 0 && !can_run_as_nobody(SPHGRID_TOOL_PATH)) GTEST_SKIP() << "root, and nobody cannot run the tool";
  const struct {
    int signal_number;
    bool emptied;
  } cases[] = {{SIGINT, true}, {SIGTERM, true}, {SIGHUP, true}, {SIGPIPE, true}, {SIGKILL, false}};
  const std::string output = existing_file("grid.txt");
  ASSERT_EQ(chmod(output.c_str(), 0666), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0555), 0);  // no new file here: the run must write in place
  ProcessOptions unprivileged;
  unprivileged.as_nobody = geteuid() == 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(strsignal(c.signal_number));
    const StartedProcess run = start_sphgrid({kLongRunB, output}, unprivileged);
    ASSERT_TRUE(wait_until_written(run.pid, kWrittenBeforeSignal));
    kill(run.pid, c.signal_number);
    const ProcessResult result = finish_process(run);
    ASSERT_EQ(result.signal, c.signal_number) << "status " << result.status << ": " << result.err;
    EXPECT_EQ(result.out + result.err, "");
    EXPECT_EQ(names_in_folder(), std::set<std::string>{"grid.txt"});
    const std::string found = contents(output);
    if (c.emptied) {
      ASSERT_EQ(found.size(), 0u) << "the file written in place was left cut, not emptied";
    } else {
      // Cut where the writing stopped: the grid's header and first points,
      // short of the 2 N^2 lines of at least 9 bytes each of a whole grid.
      const std::size_t N = 4096;
      EXPECT_EQ(found.substr(0, 7), "1\n4096\n");
      EXPECT_GE(found.size(), static_cast<std::size_t>(kWrittenBeforeSignal));
      EXPECT_LT(found.size(), 18 * N * N);
    }
  }
}

TEST_F(ToolTest, ControlCharactersInMessagesAreEscapedOntoOneLine) {
  const struct {
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {{"-1\n", path("x")}, "sphgrid: B must be an integer from 0 to 23170, not \"-1\\n\"\n"},
      {{"2", path("no\nsuch/x\t\x01\\")},
       "sphgrid: cannot open \"" + path("no\\nsuch/x\\t\\x01\\\\") + "\": " + std::strerror(ENOENT) + "\n"},
      // C1 controls, a right-to-left override, bytes that are not UTF-8 and
      // an overlong slash are escaped; printable UTF-8 stays readable.
      {{"-1\xC2\x85\xE2\x80\xAE\xFF\xC0\xAF\xE9\xC3\xA9\xE2\x88\x9E", path("y")},
       "sphgrid: B must be an integer from 0 to 23170, not \"-1\\u0085\\u202E\\xFF\\xC0\\xAF\\xE9\xC3\xA9\xE2\x88\x9E\"\n"},
      {{"2", path("no-such/\xE2\x81\xA6.txt")},
       "sphgrid: cannot open \"" + path("no-such/\\u2066.txt") + "\": " + std::strerror(ENOENT) + "\n"},
      // The line and paragraph separators, which end a line for some readers.
      {{"2", path("no-such/a\xE2\x80\xA8" "b\xE2\x80\xA9" "c")},
       "sphgrid: cannot open \"" + path("no-such/a\\u2028b\\u2029c") + "\": " + std::strerror(ENOENT) + "\n"},
  };
  for (const auto& c : cases) {
    const ProcessResult result = sphgrid(c.arguments);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.message);
  }
}

}  // namespace
