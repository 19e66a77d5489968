// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The output path under real kernels: creation errors, the kernel's link
// protections, attributes, abandoned files, long paths, mount points,
// sticky folders and inherited descriptors. Tests that need root (mounts,
// sysctls, the user nobody) skip where they cannot have it; those that
// change mounts, sysctls or file flags run only when
// SPHGRID_TEST_MACHINE_STATE=1 asks for them.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <linux/fs.h>
#include <pwd.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "reference/plain_grid_file.h"
#include "support/system_state.h"
#include "support/tool_fixture.h"
#include "support/write_lease.h"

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
  std::string skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = path(c.what);
    fs::create_directory(folder);
    ScopedMount mount;
    if (c.tmpfs_options != nullptr && !mount_tmpfs(folder, c.tmpfs_options, &mount)) {
      skipped += std::string(skipped.empty() ? "" : ", ") + c.what;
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
  if (!skipped.empty()) {
    GTEST_SKIP() << "not run, no tmpfs mount here (" << (machine_state_changes_asked() ? "refused" : kMachineStateNotAsked)
                 << "): " << skipped;
  }
}

// What `: >> PATH` (an open with O_CREAT that changes nothing) does as the
// same user is what sphgrid must do: refused, or allowed.
bool shell_may_open(const std::string& output) {
  return run_process("/bin/sh", {"-c", ": >> \"$1\"", "sh", output}).status == 0;
}

TEST_F(OutputPathTest, KernelLinkProtectionsApplyAsToAShellRedirection) {
  if (geteuid() != 0 || nobody() == nullptr) GTEST_SKIP() << "needs root and the user nobody";
  SKIP_UNLESS_MACHINE_STATE_ASKED();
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
  SKIP_UNLESS_MACHINE_STATE_ASKED();
  const std::string source = existing_file("source.txt");
  const std::string output = existing_file("mounted.txt");
  ScopedMount mount;
  if (!bind_mount(source, output, &mount)) GTEST_SKIP() << "cannot bind-mount here";
  ASSERT_NO_FATAL_FAILURE(expect_overlapping_runs_leave_one_whole_grid(output));
  EXPECT_EQ(names_in_folder(), (std::set<std::string>{"mounted.txt", "source.txt"}));
}

TEST_F(OutputPathTest, FileWrittenInPlaceThatFailsIsEmptiedNotLeftCut) {
  SKIP_UNLESS_MACHINE_STATE_ASKED();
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
      // Other spellings of the same file, and a link to it.
      {"/dev//stdout", "\"$0\" 1 /dev//stdout >> \"$1\"", "log\n", std::string("log\n").append(grid(1))},
      {"//dev/stdout", "\"$0\" 1 //dev/stdout >> \"$1\"", "log\n", std::string("log\n").append(grid(1))},
      {"/dev/./stdout", "\"$0\" 1 /dev/./stdout >> \"$1\"", "log\n", std::string("log\n").append(grid(1))},
      {"/proc/self/fd//1", "\"$0\" 1 /proc/self/fd//1 >> \"$1\"", "log\n", std::string("log\n").append(grid(1))},
      {"a link to /dev/stdout", "ln -sf /dev/stdout \"$1.link\" && \"$0\" 1 \"$1.link\" >> \"$1\"", "log\n",
       std::string("log\n").append(grid(1))},
      {"the log's own name", "\"$0\" 1 \"$1\" >> \"$1\"", "log\n", std::string("log\n").append(grid(1))},
      // Standard error and /dev/fd/N, by the file they are, not by spelling.
      {"a link to /dev/stderr", "ln -sf /dev/stderr \"$1.lse\" && \"$0\" 1 \"$1.lse\" 2>> \"$1\"", "log\n",
       std::string("log\n").append(grid(1))},
      {"the log's own name as standard error", "\"$0\" 1 \"$1\" 2>> \"$1\"", "log\n",
       std::string("log\n").append(grid(1))},
      {"a link to /dev/fd/3", "ln -sf /dev/fd/3 \"$1.lfd3\" && \"$0\" 1 \"$1.lfd3\" 3>> \"$1\"", "log\n",
       std::string("log\n").append(grid(1))},
      {"a link to a link to /dev/fd/3",
       "ln -sf /dev/fd/3 \"$1.lfd3\" && ln -sf \"$1.lfd3\" \"$1.l2\" && \"$0\" 1 \"$1.l2\" 3>> \"$1\"", "log\n",
       std::string("log\n").append(grid(1))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(log, c.before);
    const ProcessResult result = run_process("/bin/sh", {"-c", c.script, SPHGRID_TOOL_PATH, log});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_SAME_TEXT(c.expected, contents(log));
  }
}

bool have_program(const char* name) {
  return run_process("/bin/sh", {"-c", "command -v \"$0\" >/dev/null", name}).status == 0;
}

// A child in a mount namespace of its own can hide /proc under an empty
// tmpfs; the mount goes with the namespace.
bool can_hide_proc() {
#ifdef SPHGRID_SANITIZED
  return false;  // the sanitizers' runtime needs /proc
#else
  return geteuid() == 0 && have_program("unshare") &&
         run_process("/bin/sh", {"-c", "unshare -m sh -c 'mount -t tmpfs none /proc'"}).status == 0;
#endif
}

ino_t inode_of(const std::string& file) {
  struct stat status;
  return stat(file.c_str(), &status) == 0 ? status.st_ino : 0;
}

// Where a rename cannot succeed, that is known before anything is created:
// the run succeeds in place and leaves no hidden file.
TEST_F(OutputPathTest, RenameThatCannotSucceedIsDecidedBeforeWriting) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root (file flags, ownership, mounts)";
  struct Case {
    const char* what;
    std::string output;
    std::vector<std::string> command;  // before the tool's own arguments
    std::set<std::string> names;       // in the output's folder afterwards
  };
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  std::vector<Case> cases;
  std::vector<std::string> skipped;

  // Append-only folder: nothing in it can be renamed or removed.
  const std::string logs = path("logs");
  fs::create_directory(logs);
  write_file(logs + "/f", kKeptContent);
  ScopedFileFlags append_only;
  if (add_file_flags(logs, FS_APPEND_FL, &append_only)) {
    cases.push_back({"append-only folder, existing file", logs + "/f", {}, {"f"}});
    cases.push_back({"append-only folder, new file", logs + "/h", {}, {"f", "h"}});
  } else {
    skipped.push_back("append-only folder (no chattr +a here)");
  }

  // Root of a user namespace, in a sticky folder whose owner and file owner
  // are not mapped there: no CAP_FOWNER over the file.
  const std::string sticky = path("sticky");
  fs::create_directory(sticky);
  ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
  ASSERT_EQ(chown(sticky.c_str(), 1, 1), 0);
  write_file(sticky + "/f", kKeptContent);
  ASSERT_EQ(chown((sticky + "/f").c_str(), 2, 2), 0);
  ASSERT_EQ(chmod((sticky + "/f").c_str(), 0666), 0);
  if (have_program("unshare") && run_process("/bin/sh", {"-c", "unshare -U -r true"}).status == 0) {
    cases.push_back({"user-namespace root, sticky folder", sticky + "/f", {"unshare", "-U", "-r"}, {"f"}});
  } else {
    skipped.push_back("sticky folder in a user namespace (no user namespaces here)");
  }

  // overlayfs: the lower file is larger than the upper layer's room, so a
  // copy-up (an open for writing) would fail; the replacement is made above.
  const std::string layers = path("layers");
  fs::create_directories(layers + "/lower");
  fs::create_directory(layers + "/room");
  fs::create_directory(layers + "/merged");
  write_file(layers + "/lower/g", grid(64));
  ScopedMount room;
  ScopedMount overlay;
  if (mount_tmpfs(layers + "/room", "size=64k", &room) && fs::create_directory(layers + "/room/upper") &&
      fs::create_directory(layers + "/room/work") &&
      mount_overlay(layers + "/lower", layers + "/room/upper", layers + "/room/work", layers + "/merged", &overlay)) {
    cases.push_back({"overlayfs lower file", layers + "/merged/g", {}, {"g"}});
  } else {
    skipped.push_back("overlayfs (no tmpfs or overlayfs mount here)");
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> arguments = c.command;
    arguments.insert(arguments.end(), {SPHGRID_TOOL_PATH, "2", c.output});
    const std::string program = arguments.front();
    arguments.erase(arguments.begin());
    const ProcessResult result = run_process(program[0] == '/' ? program : "/usr/bin/" + program, arguments);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_SAME_TEXT(grid(2), contents(c.output));
    EXPECT_EQ(names_in(fs::path(c.output).parent_path().string()), c.names);
  }
  if (!overlay.where.empty()) {
    EXPECT_EQ(fs::file_size(layers + "/room/upper/g"), grid(2).size()) << "the old file was copied up";
  }
  if (!skipped.empty()) {
    std::string reasons;
    for (const std::string& what : skipped) reasons += (reasons.empty() ? "" : "; ") + what;
    if (!machine_state_changes_asked()) reasons += std::string("; ") + kMachineStateNotAsked;
    GTEST_SKIP() << "not run: " << reasons;
  }
}

// Runs the tool as root of a new user namespace whose map is the usual
// rootless "0 0 65536"; its exit status, or -1 where no such namespace can
// be made here.
int status_in_user_namespace(const std::vector<std::string>& arguments) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    close(ready[1]);
    char go = 0;
    if (unshare(CLONE_NEWUSER) != 0) _exit(120);
    if (read(ready[0], &go, 1) != 1 || go != 'y') _exit(121);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(SPHGRID_TOOL_PATH));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(SPHGRID_TOOL_PATH, argv.data());
    _exit(122);
  }
  close(ready[0]);
  usleep(100000);  // lets the child enter its namespace
  const std::string proc = "/proc/" + std::to_string(child);
  bool mapped = true;
  for (const char* map : {"/uid_map", "/gid_map"}) {
    std::ofstream file(proc + map);
    file << "0 0 65536\n";
    file.flush();
    mapped = mapped && file.good();
  }
  const char go = mapped ? 'y' : 'n';
  // A child that could not enter a namespace (in a chroot, say) has gone:
  // the write then fails with EPIPE instead of ending the test by SIGPIPE.
  const auto previous = signal(SIGPIPE, SIG_IGN);
  if (write(ready[1], &go, 1) != 1) mapped = false;
  signal(SIGPIPE, previous);
  close(ready[1]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!mapped || !WIFEXITED(status) || WEXITSTATUS(status) >= 120) return -1;
  return WEXITSTATUS(status);
}

// The root of a user namespace whose map covers the overflow id has no
// CAP_FOWNER over a file whose owner reads as that id (it is unmapped): in
// a sticky folder of another unmapped owner, the file is written in place
// rather than written whole and then refused the rename.
TEST_F(OutputPathTest, UnmappedOwnerInAUserNamespaceIsWrittenInPlace) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to write a user namespace's map";
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  const std::string sticky = path("sticky");
  fs::create_directory(sticky);
  ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
  ASSERT_EQ(chown(sticky.c_str(), 100001, 100001), 0);
  const std::string output = sticky + "/f";
  write_file(output, kKeptContent);
  ASSERT_EQ(chown(output.c_str(), 100000, 100000), 0);
  ASSERT_EQ(chmod(output.c_str(), 0666), 0);
  const int status = status_in_user_namespace({"2", output});
  if (status < 0) GTEST_SKIP() << "no user namespace with a written map here";
  EXPECT_EQ(status, 0);
  EXPECT_SAME_TEXT(grid(2), contents(output));
  EXPECT_EQ(names_in(sticky), std::set<std::string>{"f"});
}

// Another user's file in a sticky folder on overlayfs is judged by
// fs.protected_regular's rule without opening it for writing, so the lower
// file is never copied up (the upper layer has no room for it): replaced
// where the rule allows, refused as the shell is where it does not.
TEST_F(OutputPathTest, StickyOverlayFileIsJudgedWithoutACopyUp) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root (mounts, ownership, sysctls)";
  SKIP_UNLESS_MACHINE_STATE_ASKED();
  for (const char* level : {"0", "1"}) {
    SCOPED_TRACE(std::string("fs.protected_regular=") + level);
    ScopedSysctl sysctl;
    if (!set_sysctl("fs.protected_regular", level, &sysctl)) GTEST_SKIP() << "cannot set fs.protected_regular";
    const std::string layers = path(std::string("layers") + level);
    fs::create_directories(layers + "/lower/sticky");
    fs::create_directory(layers + "/room");
    fs::create_directory(layers + "/merged");
    ASSERT_EQ(chmod((layers + "/lower/sticky").c_str(), 01777), 0);
    write_file(layers + "/lower/sticky/g", grid(64));
    ASSERT_EQ(chown((layers + "/lower/sticky/g").c_str(), 2, 2), 0);
    ASSERT_EQ(chmod((layers + "/lower/sticky/g").c_str(), 0666), 0);
    ScopedMount room;
    ScopedMount overlay;
    if (!mount_tmpfs(layers + "/room", "size=64k", &room) || !fs::create_directory(layers + "/room/upper") ||
        !fs::create_directory(layers + "/room/work") ||
        !mount_overlay(layers + "/lower", layers + "/room/upper", layers + "/room/work", layers + "/merged", &overlay)) {
      GTEST_SKIP() << "no tmpfs or overlayfs mount here";
    }
    const std::string output = layers + "/merged/sticky/g";
    const bool refused = std::string(level) != "0";
    const ProcessResult result = sphgrid({"2", output});
    if (refused) {
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.err, failure("open", output, EACCES));
      EXPECT_FALSE(fs::exists(layers + "/room/upper/sticky/g")) << "the old file was copied up";
    } else {
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_SAME_TEXT(grid(2), contents(output));
      EXPECT_EQ(fs::file_size(layers + "/room/upper/sticky/g"), grid(2).size()) << "the old file was copied up";
    }
    EXPECT_EQ(names_in(layers + "/merged/sticky"), std::set<std::string>{"g"});
  }
}

// A file written in place that another program holds a lock on fails at
// once, whatever the lock, and keeps its content. The lock is taken through
// a descriptor of its own; false where this system cannot take it.
bool fcntl_lock(int fd, int command, short type, off_t start, off_t length) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  return fcntl(fd, command, &lock) == 0;
}

TEST_F(OutputPathTest, LockedFileWrittenInPlaceFailsAtOnce) {
  SKIP_UNLESS_MACHINE_STATE_ASKED();
  const std::string source = existing_file("source.txt");
  const std::string output = existing_file("mounted.txt");
  ScopedMount mount;
  if (!bind_mount(source, output, &mount)) GTEST_SKIP() << "cannot bind-mount here";
  // Far bytes a reader may lock with a descriptor open for reading only.
  constexpr off_t kFar = (off_t{1} << 62) + 1;
  const struct {
    const char* what;
    int open_flags;
    std::function<bool(int)> take;
  } cases[] = {
      {"POSIX read lock, as lockf(LOCK_SH) takes", O_RDWR, [](int fd) { return fcntl_lock(fd, F_SETLK, F_RDLCK, 0, 0); }},
      {"open-file-description write lock", O_RDWR, [](int fd) { return fcntl_lock(fd, F_OFD_SETLK, F_WRLCK, 0, 0); }},
      {"read lock on one far byte only", O_RDONLY, [](int fd) { return fcntl_lock(fd, F_OFD_SETLK, F_RDLCK, kFar, 1); }},
      {"read lock from a far byte to the end", O_RDONLY,
       [](int fd) { return fcntl_lock(fd, F_OFD_SETLK, F_RDLCK, kFar, 0); }},
      {"flock(LOCK_EX)", O_RDONLY, [](int fd) { return flock(fd, LOCK_EX) == 0; }},
      {"flock(LOCK_SH)", O_RDONLY, [](int fd) { return flock(fd, LOCK_SH) == 0; }},
      // The holder is told of the open by SIGIO, ignored here.
      {"read lease", O_RDONLY, [](int fd) { return fcntl(fd, F_SETLEASE, F_RDLCK) == 0; }},
  };
  const sighandler_t previous_sigio = signal(SIGIO, SIG_IGN);
  std::string skipped;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int fd = open(output.c_str(), c.open_flags | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    if (!c.take(fd)) {
      skipped += std::string(skipped.empty() ? "" : "; ") + c.what + " (" + std::strerror(errno) + ")";
      close(fd);
      continue;
    }
    const ProcessResult result = run_process("/usr/bin/timeout", {"60", SPHGRID_TOOL_PATH, "64", output});
    close(fd);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "sphgrid: cannot write \"" + output + "\": the file is locked by another process\n");
    EXPECT_EQ(contents(output), kKeptContent);
  }
  signal(SIGIO, previous_sigio);
  if (!skipped.empty()) GTEST_SKIP() << "not run, no such lock here: " << skipped;
}

// A replaced file that another process holds a write lease on (which makes
// every other open wait) fails at once with the lock message.
TEST_F(OutputPathTest, WriteLeaseOnAReplacedFileFailsAtOnce) {
  const std::string output = existing_file("grid.txt");
  ScopedWriteLease lease;
  std::string why;
  if (!take_write_lease(output, &lease, &why)) GTEST_SKIP() << "no leases here: " << why;
  const ProcessResult result = run_process("/usr/bin/timeout", {"60", SPHGRID_TOOL_PATH, "2", output});
  lease.release();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "sphgrid: cannot write \"" + output + "\": the file is locked by another process\n");
  EXPECT_EQ(contents(output), kKeptContent);
  EXPECT_EQ(names_in_folder(), std::set<std::string>{"grid.txt"});
}

// Whether /proc/locks shows a blocked lock request of pid.
bool waits_for_a_lock(pid_t pid) {
  std::ifstream locks("/proc/locks");
  std::string owner(1, ' ');
  owner.append(std::to_string(pid)).push_back(' ');
  for (std::string line; std::getline(locks, line);) {
    if (line.find("->") != std::string::npos && line.find(owner) != std::string::npos) return true;
  }
  return false;
}

// A reader queued behind one in-place run gets the file when that run
// ends; a second run that was waiting for its turn then stops with the lock
// message (or, had it got the turn first, writes): it never hangs.
TEST_F(OutputPathTest, ReaderQueuedBehindARunNeverHangsTheNextRun) {
  SKIP_UNLESS_MACHINE_STATE_ASKED();
  const std::string source = existing_file("source.txt");
  const std::string output = existing_file("mounted.txt");
  ScopedMount mount;
  if (!bind_mount(source, output, &mount)) GTEST_SKIP() << "cannot bind-mount here";
  const StartedProcess first = start_sphgrid({"2048", output});
  ASSERT_TRUE(wait_until_written(first.pid, 1 << 20));
  kill(first.pid, SIGSTOP);  // holds its locks until the end of the test
  const pid_t reader = fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {  // waits for a whole-file read lock, then holds it
    const int fd = open(output.c_str(), O_RDONLY);
    if (fd >= 0 && fcntl_lock(fd, F_SETLKW, F_RDLCK, 0, 0)) pause();
    _exit(1);
  }
  bool queued = false;
  for (int round = 0; round < 1000 && !queued; ++round) {
    queued = waits_for_a_lock(reader);
    if (!queued) usleep(10000);
  }
  const StartedProcess second = start_process("/usr/bin/timeout", {"60", SPHGRID_TOOL_PATH, "2", output});
  usleep(200000);  // lets the second run reach its wait for the turn
  kill(first.pid, SIGTERM);
  kill(first.pid, SIGCONT);
  const ProcessResult first_result = finish_process(first);
  const ProcessResult second_result = finish_process(second);
  kill(reader, SIGKILL);
  waitpid(reader, nullptr, 0);
  ASSERT_TRUE(queued) << "the reader never queued for its lock";
  EXPECT_EQ(first_result.signal, SIGTERM);
  if (second_result.status == 0) {
    EXPECT_SAME_TEXT(grid(2), contents(output));
  } else {
    EXPECT_EQ(second_result.status, 1) << "124 is a hang ended by timeout";
    EXPECT_EQ(second_result.err, "sphgrid: cannot write \"" + output + "\": the file is locked by another process\n");
  }
}

// The folder `depth` parts of `part` below folder, opened one part at a
// time (the whole path may be longer than the system takes).
int open_folder_below(const std::string& folder, const std::string& part, int depth) {
  int at = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < depth && at >= 0; ++i) {
    const int next = openat(at, part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    close(at);
    at = next;
  }
  return at;
}

std::string contents_at(int folder, const std::string& name) {
  const int fd = openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC);
  std::string text;
  char block[65536];
  for (ssize_t got; fd >= 0 && (got = read(fd, block, sizeof block)) > 0;) text.append(block, static_cast<std::size_t>(got));
  if (fd >= 0) close(fd);
  return text;
}

// The real folder and name of a linked target are found without /proc, so
// it is replaced (a new inode), not written in place, for any name and
// however long its absolute path.
TEST_F(OutputPathTest, LinkedTargetIsReplacedWithOrWithoutProc) {
  constexpr int kDepth = 18;
  const std::string part(240, 'd');  // kDepth parts: an absolute path over 4,095 bytes
  for (int i = 0; i < kDepth; ++i) {
    const int at = open_folder_below(dir_.string(), part, i);
    ASSERT_EQ(mkdirat(at, part.c_str(), 0700), 0);
    close(at);
  }
  fs::create_directory(path("links"));
  const struct {
    const char* what;
    std::string link;    // in the folder the run starts in
    std::string text;    // the link's
    std::string target;  // the file it names, from that folder
    int depth;           // parts below the test's folder where the run starts
  } cases[] = {
      {"a link to a file", "links/to-file", "../file.txt", "file.txt", 0},
      {"a target named \"g (deleted)\"", "links/to-deleted", "../g (deleted)", "g (deleted)", 0},
      {"an absolute path over 4,095 bytes", "link", "file.txt", "file.txt", kDepth},
  };
  const bool hide_proc = can_hide_proc();
  for (const bool without_proc : {false, true}) {
    if (without_proc && !hide_proc) break;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (without_proc ? ", without /proc" : ", with /proc"));
      const int start = open_folder_below(dir_.string(), part, c.depth);
      ASSERT_GE(start, 0);
      unlinkat(start, c.link.c_str(), 0);
      ASSERT_EQ(symlinkat(c.text.c_str(), start, c.link.c_str()), 0);
      const int old = openat(start, c.target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      ASSERT_GE(old, 0);
      ASSERT_EQ(write(old, kKeptContent.data(), kKeptContent.size()), static_cast<ssize_t>(kKeptContent.size()));
      struct stat before;
      ASSERT_EQ(fstat(old, &before), 0);
      close(old);
      // The run starts in that folder, reached with one cd per part.
      const std::string script = std::string(without_proc ? "mount -t tmpfs none /proc && " : "") +
                                 "cd \"$1\" && i=0 && while [ $i -lt $2 ]; do cd -P \"$3\" || exit 9; i=$((i+1)); done && "
                                 "exec \"$0\" 2 \"$4\"";
      std::vector<std::string> arguments = {"-c", script, SPHGRID_TOOL_PATH, dir_.string(), std::to_string(c.depth),
                                            part, c.link};
      if (without_proc) arguments.insert(arguments.begin(), {"-m", "/bin/sh"});
      const ProcessResult result = run_process(without_proc ? "/usr/bin/unshare" : "/bin/sh", arguments);
      EXPECT_EQ(result.status, 0) << result.err;
      struct stat after;
      ASSERT_EQ(fstatat(start, c.target.c_str(), &after, 0), 0);
      EXPECT_NE(after.st_ino, before.st_ino) << "written in place, not replaced";
      EXPECT_SAME_TEXT(grid(2), contents_at(start, c.target));
      struct stat link;
      EXPECT_EQ(fstatat(start, c.link.c_str(), &link, AT_SYMLINK_NOFOLLOW), 0);
      EXPECT_TRUE(S_ISLNK(link.st_mode));
      close(start);
    }
  }
  EXPECT_EQ(names_in(path("links")), (std::set<std::string>{"to-deleted", "to-file"}));
  if (!hide_proc) GTEST_SKIP() << "the runs without /proc not run: they need root and unshare -m, and no sanitizer";
}

// The old file's sticky bit is kept, also where the replacement has a
// name from the start and carries that bit as its mark (no /proc).
TEST_F(OutputPathTest, ReplacementKeepsTheStickyBitWithOrWithoutProc) {
  const std::string output = existing_file("grid.txt");
  const bool hide_proc = can_hide_proc();
  for (const bool without_proc : {false, true}) {
    if (without_proc && !hide_proc) break;
    SCOPED_TRACE(without_proc ? "without /proc" : "with /proc");
    ASSERT_EQ(chmod(output.c_str(), 01644), 0);
    const ino_t before = inode_of(output);
    const ProcessResult result =
        without_proc ? run_process("/usr/bin/unshare", {"-m", "/bin/sh", "-c", "mount -t tmpfs none /proc && exec \"$0\" 2 \"$1\"",
                                                        SPHGRID_TOOL_PATH, output})
                     : sphgrid({"2", output});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(inode_of(output), before) << "written in place, not replaced";
    struct stat after;
    ASSERT_EQ(stat(output.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 01644u);
    EXPECT_SAME_TEXT(grid(2), contents(output));
  }
  if (!hide_proc) GTEST_SKIP() << "the run without /proc not run: it needs root and unshare -m, and no sanitizer";
}

// An attribute this user cannot read is left out, not copied empty; a
// folder's default ACL gives the replacement of a file without an ACL none.
TEST_F(OutputPathTest, ReplacementSkipsUnreadableAttributesAndInheritsNoAcl) {
  if (!can_run_as_nobody(SPHGRID_TOOL_PATH)) GTEST_SKIP() << "nobody cannot run the tool here";
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  const std::string theirs = path("theirs");
  fs::create_directory(theirs);
  ASSERT_EQ(chown(theirs.c_str(), nobody()->pw_uid, nobody()->pw_gid), 0);
  const std::string unreadable = theirs + "/grid.txt";
  write_file(unreadable, kKeptContent);
  ASSERT_EQ(chown(unreadable.c_str(), nobody()->pw_uid, nobody()->pw_gid), 0);
  ASSERT_EQ(chmod(unreadable.c_str(), 0200), 0);  // nobody may write it, not read it or its user attributes
  if (setxattr(unreadable.c_str(), "user.origin", "x", 1, 0) != 0) GTEST_SKIP() << "no user attributes here";

  const std::string acl_folder = path("acl");
  fs::create_directory(acl_folder);
  const std::string plain_file = acl_folder + "/grid.txt";
  write_file(plain_file, kKeptContent);
  ASSERT_EQ(chmod(plain_file.c_str(), 0640), 0);
  const std::string acl = acl_with_named_user(65534);
  if (setxattr(acl_folder.c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) != 0) {
    GTEST_SKIP() << "no default ACLs here";
  }
  ProcessOptions unprivileged;
  unprivileged.as_nobody = true;
  const struct {
    const char* what;
    std::string output;
    ProcessOptions options;
    const char* attribute;
    unsigned mode;
  } cases[] = {
      {"an attribute nobody cannot read", unreadable, unprivileged, "user.origin", 0200},
      {"a default ACL over a file without one", plain_file, {}, "system.posix_acl_access", 0640},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ino_t before = inode_of(c.output);
    const ProcessResult result = sphgrid({"8", c.output}, c.options);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(inode_of(c.output), before) << "replaced, not written in place";
    EXPECT_EQ(attribute(c.output, c.attribute), "<none>");
    struct stat after;
    ASSERT_EQ(stat(c.output.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, c.mode);
  }
}

// The sweep takes only what belongs to this very target and cannot be live:
// a long name's leftovers are told apart by a hash of the whole name, and a
// file still marked as being written is left while it is fresh (a live run
// seen through another mount does not show its lock).
TEST_F(OutputPathTest, SweepLeavesOtherLongNamesAndFreshFilesBeingWritten) {
  const std::string long_name = std::string(240, 'A') + "Y";
  const std::string other_long = "." + std::string(200, 'A') + ".sphgrid-abcd1234";  // A...AX's in the old form
  const std::string output = existing_file(long_name);
  const std::string fresh = ".grid.txt.sphgrid-fresh000";
  const std::string stale = ".grid.txt.sphgrid-stale000";
  for (const std::string& name : {other_long, fresh, stale}) write_file(path(name), "cut");
  ASSERT_EQ(chmod(path(fresh).c_str(), 01600), 0);
  ASSERT_EQ(chmod(path(stale).c_str(), 01600), 0);
  const timespec hour_ago[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path(stale).c_str(), hour_ago, 0), 0);
  for (const std::string& target : {output, existing_file("grid.txt")}) {
    const ProcessResult result = sphgrid({"2", target});
    EXPECT_EQ(result.status, 0) << result.err;
  }
  EXPECT_EQ(names_in_folder(), (std::set<std::string>{long_name, other_long, "grid.txt", fresh}));
}

TEST_F(OutputPathTest, FolderThatTakesNoNewFileSaysSo) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may write /proc/version";
  const ProcessResult result = sphgrid({"2", "/proc/version"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "sphgrid: cannot open \"/proc/version\": its folder takes no new file to replace it\n");
}

}  // namespace
