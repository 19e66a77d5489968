// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The output path under real kernels: creation errors, the kernel's link
// protections, attributes, abandoned files, long paths, mount points,
// sticky folders and inherited descriptors. Tests that need root (mounts,
// sysctls, the user nobody) skip where they cannot have it.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "reference/plain_grid_file.h"
#include "support/system_state.h"
#include "support/tool_fixture.h"

namespace {

namespace fs = std::filesystem;

std::string grid(int B) { return plain::plain_grid_file(B); }

std::string failure(const char* verb, const std::string& path, int error) {
  return std::string("sphgrid: cannot ") + verb + " \"" + path + "\": " + std::strerror(error) + "\n";
}

// The lowest descriptor number free in this process, which a child
// started now also has free (the harness closes its capture files).
int lowest_free_descriptor() {
  const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  close(fd);
  return fd;
}

std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

class OutputPathTest : public ToolTest {
 protected:
  static void write_file(const std::string& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
  }
  static passwd* nobody() { return getpwnam("nobody"); }
};

TEST_F(OutputPathTest, CreationErrorsKeepTheOldFileAndSayWhy) {
  struct Case {
    const char* what;
    const char* tmpfs_options;                     // null: no mount
    std::function<bool(const std::string&)> fill;  // prepares the folder holding grid.txt
    bool read_only;
    long open_files;
    const char* verb;
    int error;
  };
  const auto no_free_inode = [](const std::string& folder) {
    for (int i = 0; i < 100; ++i) {
      const int fd = open((folder + "/filler" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
      if (fd < 0) return errno == ENOSPC;
      close(fd);
    }
    return false;
  };
  const auto nothing = [](const std::string&) { return true; };
  const Case cases[] = {
      {"no free inode", "size=2m,nr_inodes=4", no_free_inode, false, 0, "open", ENOSPC},
      {"no free space", "size=64k", nothing, false, 0, "write", ENOSPC},
      {"read-only file system", "size=2m", nothing, true, 0, "open", EROFS},
      {"no free descriptor", nullptr, nothing, false, 2, "open", EMFILE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = path(c.what);
    fs::create_directory(folder);
    ScopedMount mount;
    if (c.tmpfs_options != nullptr && !mount_tmpfs(folder, c.tmpfs_options, &mount)) {
      std::cout << "skipped (no tmpfs mount here): " << c.what << "\n";
      continue;
    }
    const std::string output = folder + "/grid.txt";
    write_file(output, kKeptContent);
    ASSERT_TRUE(c.fill(folder));
    if (c.read_only) {
      ASSERT_TRUE(remount_read_only(mount));
    }
    const std::set<std::string> before = names_in(folder);
    ProcessLimits limits;
    // The tool's own descriptors come after the inherited ones.
    if (c.open_files != 0) limits.open_files = lowest_free_descriptor() + c.open_files;
    const ProcessResult result = sphgrid({"256", output}, with_limits(limits));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, failure(c.verb, output, c.error));
    EXPECT_EQ(contents(output), kKeptContent);
    EXPECT_EQ(names_in(folder), before);
  }
}

// What `: >> PATH` (an open with O_CREAT that changes nothing) does as the
// same user is what sphgrid must do: refused, or allowed.
bool shell_may_open(const std::string& output) {
  return run_process("/bin/sh", {"-c", ": >> \"$1\"", "sh", output}).status == 0;
}

TEST_F(OutputPathTest, KernelLinkProtectionsApplyAsToAShellRedirection) {
  if (geteuid() != 0 || nobody() == nullptr) GTEST_SKIP() << "needs root and the user nobody";
  const uid_t other = nobody()->pw_uid;
  const gid_t other_group = nobody()->pw_gid;
  const struct {
    const char* sysctl;
    const char* value;
    bool planted_link;  // else a file of another user's
    bool refused;
  } cases[] = {
      {"fs.protected_symlinks", "1", true, true},
      {"fs.protected_symlinks", "0", true, false},
      {"fs.protected_regular", "1", false, true},
      {"fs.protected_regular", "0", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.sysctl) + "=" + c.value);
    ScopedSysctl sysctl;
    if (!set_sysctl(c.sysctl, c.value, &sysctl)) GTEST_SKIP() << "cannot set " << c.sysctl;
    const std::string sticky = path("sticky");
    fs::remove_all(sticky);
    fs::create_directory(sticky);
    ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
    const std::string root_file = existing_file("root-file.txt");
    const std::string output = sticky + (c.planted_link ? "/link" : "/theirs.txt");
    if (c.planted_link) {
      ASSERT_EQ(symlink(root_file.c_str(), output.c_str()), 0);
      ASSERT_EQ(lchown(output.c_str(), other, other_group), 0);
    } else {
      write_file(output, kKeptContent);
      ASSERT_EQ(chown(output.c_str(), other, other_group), 0);
    }
    const std::string written = c.planted_link ? root_file : output;
    ASSERT_EQ(shell_may_open(output), !c.refused);
    const ProcessResult result = sphgrid({"16", output});
    if (c.refused) {
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.err, failure("open", output, EACCES));
      EXPECT_EQ(contents(written), kKeptContent);
    } else {
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_SAME_TEXT(grid(16), contents(written));
    }
    EXPECT_EQ(fs::is_symlink(output), c.planted_link);
  }
}

// user::rw- user:nobody:rw- group::r-- mask::rw- other::---, in the
// kernel's binary form (version 2, then tag, permissions, id per entry).
std::string acl_with_named_user(uid_t user) {
  std::string acl;
  const auto add = [&acl](std::uint32_t word) { acl.append(reinterpret_cast<const char*>(&word), 4); };
  const auto entry = [&](std::uint16_t tag, std::uint16_t permissions, std::uint32_t id) {
    add(static_cast<std::uint32_t>(tag) | static_cast<std::uint32_t>(permissions) << 16);
    add(id);
  };
  add(2);
  entry(0x01, 6, 0xFFFFFFFF);
  entry(0x02, 6, user);
  entry(0x04, 4, 0xFFFFFFFF);
  entry(0x10, 6, 0xFFFFFFFF);
  entry(0x20, 0, 0xFFFFFFFF);
  return acl;
}

std::string attribute(const std::string& file, const char* name) {
  char value[256];
  const ssize_t length = getxattr(file.c_str(), name, value, sizeof value);
  return length < 0 ? std::string("<none>") : std::string(value, static_cast<std::size_t>(length));
}

TEST_F(OutputPathTest, ReplacedFileKeepsItsAclAndAttributesAndNoWiderMode) {
  const std::string output = existing_file("grid.txt");
  ASSERT_EQ(chmod(output.c_str(), 0640), 0);
  const std::string acl = acl_with_named_user(65534);
  if (setxattr(output.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0 ||
      setxattr(output.c_str(), "user.origin", "x", 1, 0) != 0) {
    GTEST_SKIP() << "no ACLs or user attributes here: " << std::strerror(errno);
  }
  struct stat before;
  ASSERT_EQ(stat(output.c_str(), &before), 0);
  const ProcessResult result = sphgrid({"64", output});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_SAME_TEXT(grid(64), contents(output));
  struct stat after;
  ASSERT_EQ(stat(output.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "replaced, not written in place";
  EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
  EXPECT_EQ(attribute(output, "system.posix_acl_access"), acl);
  EXPECT_EQ(attribute(output, "user.origin"), "x");
}

TEST_F(OutputPathTest, AbandonedHiddenFilesGoAndLiveOnesStay) {
  const std::string output = existing_file("grid.txt");
  const char* abandoned = ".grid.txt.sphgrid-abcd1234";
  const char* held = ".grid.txt.sphgrid-held0000";
  const std::vector<std::string> unrelated = {".grid.txt.sphgrid-short", ".other.txt.sphgrid-abcd1234",
                                              ".grid.txt.sphgrid-ABCD1234", "grid.txt.sphgrid-abcd1234"};
  write_file(path(abandoned), "cut");
  write_file(path(held), "cut");
  for (const std::string& name : unrelated) write_file(path(name), "unrelated");
  const int lock = open(path(held).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);  // as a live run holds its new file
  const ProcessResult result = sphgrid({"2", output});
  close(lock);
  EXPECT_EQ(result.status, 0) << result.err;
  std::set<std::string> expected(unrelated.begin(), unrelated.end());
  expected.insert({"grid.txt", held});
  EXPECT_EQ(names_in_folder(), expected);
}

TEST_F(OutputPathTest, RunKilledBetweenLinkAndRenameLeavesNothingAfterTheNextRun) {
  if (run_process("/bin/sh", {"-c", "command -v strace"}).status != 0) GTEST_SKIP() << "no strace";
  const std::string output = existing_file("grid.txt");
  // strace kills the tool as it enters the rename: the new file has its
  // hidden name and nothing can remove it.
  const ProcessResult killed = run_process(
      "/bin/sh", {"-c", "strace -qq -f -o /dev/null -e trace=renameat,renameat2 -e inject=renameat,renameat2:signal=SIGKILL "
                        "\"$0\" 64 \"$1\"",
                  SPHGRID_TOOL_PATH, output});
  EXPECT_NE(killed.status, 0);
  EXPECT_EQ(contents(output), kKeptContent);
  ASSERT_EQ(names_in_folder().size(), 2u) << "the killed run left its hidden file";
  const ProcessResult next = sphgrid({"2", output});
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_SAME_TEXT(grid(2), contents(output));
  EXPECT_EQ(names_in_folder(), std::set<std::string>{"grid.txt"});
}

TEST_F(OutputPathTest, PathNearTheSystemLimitIsWritten) {
  constexpr std::size_t kPathLength = 4090;
  std::string folder = dir_.string();
  const std::string name = "/grid.txt";
  while (folder.size() + name.size() < kPathLength) {
    const std::size_t room = kPathLength - folder.size() - name.size() - 1;
    folder.push_back('/');
    folder.append(std::min<std::size_t>(room, 200), 'd');
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0) << folder.size();
  }
  const std::string output = folder + name;
  ASSERT_EQ(output.size(), kPathLength);
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "replacing" : "creating");
    const ProcessResult result = sphgrid({existing ? "3" : "2", output});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_SAME_TEXT(grid(existing ? 3 : 2), contents(output));
    EXPECT_EQ(names_in(folder), std::set<std::string>{"grid.txt"});
  }
}

TEST_F(OutputPathTest, BindMountedFileIsWrittenInPlaceAndOverlappingRunsTakeTurns) {
  const std::string source = existing_file("source.txt");
  const std::string output = existing_file("mounted.txt");
  ScopedMount mount;
  if (!bind_mount(source, output, &mount)) GTEST_SKIP() << "cannot bind-mount here";
  ASSERT_NO_FATAL_FAILURE(expect_overlapping_runs_leave_one_whole_grid(output));
  EXPECT_EQ(names_in_folder(), (std::set<std::string>{"mounted.txt", "source.txt"}));
}

TEST_F(OutputPathTest, FileWrittenInPlaceThatFailsIsEmptiedNotLeftCut) {
  fs::create_directory(path("small"));
  ScopedMount small;
  if (!mount_tmpfs(path("small"), "size=64k", &small)) GTEST_SKIP() << "no tmpfs mount here";
  const std::string source = path("small/grid.txt");
  write_file(source, kKeptContent);
  const std::string output = existing_file("mounted.txt");
  ScopedMount bind;
  ASSERT_TRUE(bind_mount(source, output, &bind));
  const ProcessResult result = sphgrid({"256", output});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, failure("write", output, ENOSPC));
  EXPECT_EQ(contents(output), "");
}

TEST_F(OutputPathTest, WritableFileInAStickyFolderOfAnotherOwnerIsWrittenInPlace) {
  if (!can_run_as_nobody(SPHGRID_TOOL_PATH)) GTEST_SKIP() << "nobody cannot run the tool here";
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  const std::string sticky = path("sticky");
  fs::create_directory(sticky);
  ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
  const std::string output = sticky + "/grid.txt";
  write_file(output, kKeptContent);
  ASSERT_EQ(chmod(output.c_str(), 0666), 0);
  ProcessOptions unprivileged;
  unprivileged.as_nobody = true;
  const ProcessResult result = sphgrid({"4", output}, unprivileged);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_SAME_TEXT(grid(4), contents(output));
  EXPECT_EQ(names_in(sticky), std::set<std::string>{"grid.txt"});
}

TEST_F(OutputPathTest, InheritedDescriptorsAreWrittenAtTheirOffset) {
  const std::string log = path("log.txt");
  const struct {
    const char* what;
    const char* script;  // $0 is the tool, $1 the file
    std::string before;
    std::string expected;
  } cases[] = {
      {"between two echoes", "{ echo before; \"$0\" 2 /dev/stdout; echo after; } > \"$1\"", "",
       std::string("before\n").append(grid(2)).append("after\n")},
      {"appended to a log", "\"$0\" 2 /dev/stdout >> \"$1\"", "log\n", std::string("log\n").append(grid(2))},
      {"through /dev/fd/3", "\"$0\" 1 /dev/fd/3 3>> \"$1\"", "log\n", std::string("log\n").append(grid(1))},
      {"through /proc/self/fd/3", "\"$0\" 1 /proc/self/fd/3 3>> \"$1\"", "log\n", std::string("log\n").append(grid(1))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(log, c.before);
    const ProcessResult result = run_process("/bin/sh", {"-c", c.script, SPHGRID_TOOL_PATH, log});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_SAME_TEXT(c.expected, contents(log));
  }
}

}  // namespace
