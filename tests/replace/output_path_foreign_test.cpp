// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The output path where the file system, the kernel or the user is not the
// usual one: exFAT, bindfs, kernels without statx mount ids, file systems
// without flock, other users' files and runs, links planted late, file
// capabilities, and signals and descriptors at the edges of a run. Tests
// that mount file systems or set sysctls run only when asked
// (system_state.h); every test skips, with its reason, where the machine
// lacks what it needs.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/capability.h>
#include <pwd.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "reference/plain_grid_file.h"
#include "support/system_state.h"
#include "support/tool_fixture.h"

namespace {

namespace fs = std::filesystem;

std::string grid(int B) { return plain::plain_grid_file(B); }

bool have_program(const char* name) {
  return run_process("/bin/sh", {"-c", "command -v \"$0\" >/dev/null", name}).status == 0;
}

std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// A FUSE mount made by the test, unmounted (and its loop device, if any,
// detached) at the end.
struct ScopedFuseMount {
  ScopedFuseMount() = default;
  ScopedFuseMount(const ScopedFuseMount&) = delete;
  ScopedFuseMount& operator=(const ScopedFuseMount&) = delete;
  ~ScopedFuseMount() {
    if (!where.empty()) run_process("/bin/fusermount", {"-u", "-z", where});
    if (!loop_device.empty()) run_process("/usr/sbin/losetup", {"-d", loop_device});
  }
  std::string where;
  std::string loop_device;
};

// bindfs source where; false where bindfs or FUSE is missing.
bool mount_bindfs(const std::string& source, const std::string& where, ScopedFuseMount* mount) {
  if (!have_program("bindfs") || access("/dev/fuse", R_OK | W_OK) != 0) return false;
  if (run_process("/bin/sh", {"-c", "bindfs \"$0\" \"$1\"", source, where}).status != 0) return false;
  mount->where = where;
  return true;
}

// A fresh 8 MiB exFAT image on a loop device, mounted by exfat-fuse.
bool mount_exfat(const std::string& image, const std::string& where, ScopedFuseMount* mount) {
  if (!have_program("mkfs.exfat") || !have_program("mount.exfat-fuse") || !have_program("losetup")) return false;
  if (run_process("/bin/sh", {"-c", "truncate -s 8M \"$0\" && mkfs.exfat \"$0\" >/dev/null", image}).status != 0) {
    return false;
  }
  const ProcessResult loop = run_process("/bin/sh", {"-c", "losetup -f --show \"$0\"", image});
  if (loop.status != 0 || loop.out.empty()) return false;
  mount->loop_device = loop.out.substr(0, loop.out.size() - 1);
  if (run_process("/bin/sh", {"-c", "mount.exfat-fuse \"$0\" \"$1\"", mount->loop_device, where}).status != 0) {
    return false;
  }
  mount->where = where;
  return true;
}

// The tool run under strace with the given arguments before the tool's
// own (injections, filters); standard error holds the tool's messages only
// (LeakSanitizer, which cannot run under ptrace, is off).
ProcessOptions strace_options() {
  ProcessOptions options;
#ifdef SPHGRID_SANITIZED
  options.environment.push_back("ASAN_OPTIONS=detect_leaks=0");
#endif
  return options;
}

std::vector<std::string> strace_command(const std::vector<std::string>& strace_arguments,
                                        const std::vector<std::string>& arguments) {
  std::vector<std::string> all = {"-f", "-qq", "-o", "/dev/null"};
  all.insert(all.end(), strace_arguments.begin(), strace_arguments.end());
  all.push_back(SPHGRID_TOOL_PATH);
  all.insert(all.end(), arguments.begin(), arguments.end());
  return all;
}

ProcessResult sphgrid_under_strace(const std::vector<std::string>& strace_arguments,
                                   const std::vector<std::string>& arguments) {
  return run_process("/usr/bin/strace", strace_command(strace_arguments, arguments), strace_options());
}

// The same, started and left running.
StartedProcess start_sphgrid_under_strace(const std::vector<std::string>& strace_arguments,
                                          const std::vector<std::string>& arguments) {
  return start_process("/usr/bin/strace", strace_command(strace_arguments, arguments), strace_options());
}

// Which fcntl call of a run, counted from 1, is its first record lock: a
// run under strace with the calls written to trace; 0 where none is.
int first_record_lock_call(const std::vector<std::string>& arguments, const std::string& trace) {
  std::vector<std::string> all = {"-f", "-qq", "-o", trace, "-e", "trace=fcntl", SPHGRID_TOOL_PATH};
  all.insert(all.end(), arguments.begin(), arguments.end());
  if (run_process("/usr/bin/strace", all, strace_options()).status != 0) return 0;
  std::ifstream calls(trace);
  int index = 0;
  for (std::string line; std::getline(calls, line);) {
    if (line.find("fcntl(") == std::string::npos) continue;
    ++index;
    if (line.find("F_OFD_SETLK") != std::string::npos || line.find("F_SETLK") != std::string::npos) return index;
  }
  return 0;
}

bool can_inject() {
  return have_program("strace") &&
         run_process("/usr/bin/strace", {"-f", "-qq", "-o", "/dev/null", "-e", "inject=getpid:retval=1", "/bin/true"})
                 .status == 0;
}

class ForeignOutputTest : public ToolTest {
 protected:
  static void write_file(const std::string& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
  }
  // The test's folder reachable by nobody, and nobody's options.
  ProcessOptions as_nobody() const {
    ProcessOptions options;
    options.as_nobody = true;
    return options;
  }
  void open_folder_to_all() const { ASSERT_EQ(chmod(dir_.c_str(), 0755), 0); }
  // A bindfs view of the folder under at view.
  bool mount_view(ScopedFuseMount* mount) const {
    fs::create_directory(path("under"));
    fs::create_directory(path("view"));
    return mount_bindfs(path("under"), path("view"), mount);
  }
  // Two overlapping runs on under/grid.txt, one through the view, both
  // succeeded, and the file holds grid(B) with nothing beside it.
  void expect_both_ran_leaving(const ProcessResult& first, const ProcessResult& second, int B) const {
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_SAME_TEXT(grid(B), contents(path("under/grid.txt")));
    EXPECT_EQ(names_in(path("under")), std::set<std::string>{"grid.txt"});
  }
  // This user's file, writable by all, in a folder writable by all.
  std::string root_file_in_a_shared_folder() const {
    chmod(dir_.c_str(), 0755);
    const std::string shared = path("shared");
    fs::create_directory(shared);
    chmod(shared.c_str(), 0777);
    const std::string output = shared + "/grid.txt";
    write_file(output, kKeptContent);
    chmod(output.c_str(), 0666);
    return output;
  }
};

// Mounts and sysctls: asked for, and root.
#define SKIP_UNLESS_MACHINE_STATE_MAY_CHANGE()              \
  SKIP_UNLESS_MACHINE_STATE_ASKED();                        \
  if (geteuid() != 0) GTEST_SKIP() << "mounts need root"

// exFAT takes no mode bit outside 0777, so the mark of a file being written
// cannot be set there: the file is replaced unmarked, again and again, and
// a long name of two-byte characters gets a hidden name it takes.
TEST_F(ForeignOutputTest, ExfatFileIsReplacedAgainAndTakesLongUtf8Names) {
  SKIP_UNLESS_MACHINE_STATE_MAY_CHANGE();
  const std::string media = path("media");
  fs::create_directory(media);
  ScopedFuseMount mount;
  if (!mount_exfat(path("exfat.img"), media, &mount)) GTEST_SKIP() << "no exFAT through FUSE and a loop device here";
  std::string long_name;
  for (int i = 0; i < 120; ++i) long_name += "\xC3\xA9";  // é: byte 200 falls inside one
  for (const std::string& name : {std::string("g"), long_name}) {
    SCOPED_TRACE(name.size());
    const std::string output = media + "/" + name;
    for (const int B : {2, 3, 4}) {
      const ProcessResult result = sphgrid({std::to_string(B), output});
      ASSERT_EQ(result.status, 0) << "B = " << B << ": " << result.err;
      EXPECT_SAME_TEXT(grid(B), contents(output));
    }
  }
  EXPECT_EQ(names_in(media), (std::set<std::string>{"g", long_name}));
}

// Before Linux 5.8 statx gives no mount id: a bind-mounted single file is
// still recognised (by name_to_handle_at's mount id) and written in place,
// where a rename would fail with EBUSY after the whole grid was written.
// Where no handle is given either (ramfs), the rename's EBUSY writes the
// target in place from the whole new file, which goes.
TEST_F(ForeignOutputTest, BindMountedFileIsRecognisedWithoutStatxMountIds) {
  SKIP_UNLESS_MACHINE_STATE_MAY_CHANGE();
  if (!can_inject()) GTEST_SKIP() << "no strace with fault injection here";
  const struct {
    const char* what;
    std::vector<std::string> injections;
  } cases[] = {
      {"no statx", {"-e", "trace=statx", "-e", "inject=statx:error=ENOSYS"}},
      {"no statx and no handles",
       {"-e", "trace=statx,name_to_handle_at", "-e", "inject=statx:error=ENOSYS", "-e",
        "inject=name_to_handle_at:error=EOPNOTSUPP"}},
  };
  int B = 3;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string source = existing_file("source.txt");
    const std::string output = existing_file("mounted.txt");
    ScopedMount mount;
    if (!bind_mount(source, output, &mount)) GTEST_SKIP() << "cannot bind-mount here";
    const ProcessResult result = sphgrid_under_strace(c.injections, {std::to_string(B), output});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_SAME_TEXT(grid(B), contents(source));
    EXPECT_EQ(names_in_folder(), (std::set<std::string>{"mounted.txt", "source.txt"}));
    ++B;
  }
}

// Without O_TMPFILE (bindfs) the replacement is a hidden file, locked by
// flock. A file system without flock (ENOLCK) writes it unlocked, and a
// flock that fails once removes its file before the next try: nothing is
// left beside the target either way.
TEST_F(ForeignOutputTest, FailedFlocksLeaveNoHiddenFiles) {
  SKIP_UNLESS_MACHINE_STATE_MAY_CHANGE();
  if (!can_inject()) GTEST_SKIP() << "no strace with fault injection here";
  ScopedFuseMount mount;
  if (!mount_view(&mount)) GTEST_SKIP() << "no bindfs through FUSE here";
  const struct {
    const char* what;
    const char* injection;
  } cases[] = {
      {"no flock on this file system", "inject=flock:error=ENOLCK"},
      {"one flock interrupted", "inject=flock:error=EINTR:when=1"},
  };
  const std::string output = path("view/grid.txt");
  write_file(output, kKeptContent);
  int B = 2;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ProcessResult result = sphgrid_under_strace({"-e", "trace=flock", "-e", c.injection}, {std::to_string(B), output});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_SAME_TEXT(grid(B), contents(output));
    EXPECT_EQ(names_in(path("under")), std::set<std::string>{"grid.txt"});
    ++B;
  }
}

// bindfs drops the sticky bit a file is created with, so a run through it
// sets its mark again once the file exists: a run through the underlying
// folder, whose sweep cannot see the bindfs run's lock, leaves that file.
TEST_F(ForeignOutputTest, SweepThroughTheUnderlyingFolderLeavesABindfsRunsFile) {
  SKIP_UNLESS_MACHINE_STATE_MAY_CHANGE();
  ScopedFuseMount mount;
  if (!mount_view(&mount)) GTEST_SKIP() << "no bindfs through FUSE here";
  // A new file: the mark is the one it was created with, which bindfs drops.
  const StartedProcess large = start_sphgrid({"300", path("view/grid.txt")});
  ASSERT_TRUE(wait_until_written(large.pid, 1 << 20));
  const ProcessResult small = sphgrid({"20", path("under/grid.txt")});
  const ProcessResult large_result = finish_process(large);
  expect_both_ran_leaving(small, large_result, 300);
}

// A run through bindfs keeps its new file marked while it copies the old
// file's attributes (held up there, in fremovexattr): a run through the
// underlying folder, whose sweep cannot see the bindfs run's lock, leaves
// it, and both runs succeed.
TEST_F(ForeignOutputTest, BindfsRunsFileStaysMarkedWhileItsAttributesAreCopied) {
  SKIP_UNLESS_MACHINE_STATE_MAY_CHANGE();
  if (!can_inject()) GTEST_SKIP() << "no strace with fault injection here";
  ScopedFuseMount mount;
  if (!mount_view(&mount)) GTEST_SKIP() << "no bindfs through FUSE here";
  write_file(path("under/grid.txt"), kKeptContent);
  const StartedProcess held = start_sphgrid_under_strace(
      {"-e", "trace=fremovexattr", "-e", "inject=fremovexattr:delay_exit=1500000"}, {"6", path("view/grid.txt")});
  bool hidden_file_made = false;
  for (int round = 0; round < 500 && !hidden_file_made; ++round) {
    hidden_file_made = names_in(path("under")).size() == 2;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // into the held call
  const ProcessResult sweeping = sphgrid({"5", path("under/grid.txt")});
  const ProcessResult held_result = finish_process(held);
  ASSERT_TRUE(hidden_file_made) << "the bindfs run made no hidden file: " << held_result.err;
  expect_both_ran_leaving(sweeping, held_result, 6);
}

// A file written in place (a bind-mounted one) where record locks are
// refused with ENOLCK (NFS without its lock daemon) is written unlocked,
// as the shell's `>` writes it, as it is where flock is refused so.
TEST_F(ForeignOutputTest, InPlaceFileWithoutRecordLocksIsWrittenUnlocked) {
  SKIP_UNLESS_MACHINE_STATE_MAY_CHANGE();
  if (!can_inject()) GTEST_SKIP() << "no strace with fault injection here";
  const std::string source = existing_file("source.txt");
  const std::string output = existing_file("mounted.txt");
  ScopedMount mount;
  if (!bind_mount(source, output, &mount)) GTEST_SKIP() << "cannot bind-mount here";
  const int lock_call = first_record_lock_call({"2", output}, path("trace"));
  ASSERT_GT(lock_call, 0) << "a run in place took no record lock";
  std::ofstream(source, std::ios::binary) << kKeptContent;
  const ProcessResult result = sphgrid_under_strace(
      {"-e", "trace=fcntl", "-e", "inject=fcntl:error=ENOLCK:when=" + std::to_string(lock_call)}, {"3", output});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_SAME_TEXT(grid(3), contents(source));
}

// A replacement made by another user would be that user's file: where the
// owner cannot be given to it, the file is written in place, as the shell's
// `>` writes it, and keeps its owner and mode.
TEST_F(ForeignOutputTest, AnotherUsersFileKeepsItsOwnerWhenReplacedByAWriter) {
  if (!can_run_as_nobody(SPHGRID_TOOL_PATH)) GTEST_SKIP() << "nobody cannot run the tool here";
  const std::string output = root_file_in_a_shared_folder();
  const std::string shared = path("shared");
  struct stat before;
  ASSERT_EQ(stat(output.c_str(), &before), 0);
  const ProcessResult result = sphgrid({"5", output}, as_nobody());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_SAME_TEXT(grid(5), contents(output));
  struct stat after;
  ASSERT_EQ(stat(output.c_str(), &after), 0);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_ino, before.st_ino) << "replaced, not written in place";
  EXPECT_EQ(names_in(shared), std::set<std::string>{"grid.txt"});
}

// Whether file holds text, waited for up to a minute while process runs.
bool wait_for_text(const std::string& file, const std::string& text) {
  for (int round = 0; round < 6000; ++round) {
    if (read_file(file).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Whether a process sent SIGSTOP stopped, rather than ending first (it is
// left to be reaped).
bool stopped_before_its_end(pid_t pid) {
  siginfo_t state{};
  if (waitid(P_PID, static_cast<id_t>(pid), &state, WEXITED | WSTOPPED | WNOWAIT) != 0) return false;
  return state.si_code == CLD_STOPPED;
}

// A run behind another one on a file written in place says so, once, after
// a second, and goes on when the other ends.
TEST_F(ForeignOutputTest, WaitBehindAStoppedRunIsAnnouncedOnce) {
  if (!can_run_as_nobody(SPHGRID_TOOL_PATH)) GTEST_SKIP() << "nobody cannot run the tool here";
  const std::string output = root_file_in_a_shared_folder();  // nobody writes it in place
  // A fast machine may finish a small grid between its first byte and the
  // stop; a larger one is tried until the first run is stopped mid-write.
  StartedProcess first;
  for (const char* B : {"300", "1000", "3000"}) {
    first = start_sphgrid({B, output}, as_nobody());
    ASSERT_TRUE(wait_until_written(first.pid, 1));
    ASSERT_EQ(kill(first.pid, SIGSTOP), 0);
    if (stopped_before_its_end(first.pid)) break;
    ASSERT_EQ(finish_process(first).status, 0);
    first.pid = -1;
  }
  ASSERT_GT(first.pid, 0) << "every first run ended before it could be stopped";
  const StartedProcess second = start_sphgrid({"7", output}, as_nobody());
  const std::string notice = "sphgrid: waiting for another run on \"" + output + "\"\n";
  const bool announced = wait_for_text(second.err_path, notice);
  siginfo_t ended{};
  const bool second_ended_first = waitid(P_PID, static_cast<id_t>(second.pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                                  ended.si_pid == second.pid;
  kill(first.pid, SIGCONT);
  const ProcessResult first_result = finish_process(first);
  const ProcessResult second_result = finish_process(second);
  ASSERT_TRUE(announced) << "no notice; the second run " << (second_ended_first ? "had ended" : "was still running")
                         << " with the first stopped, and exited " << second_result.status << ": " << second_result.err
                         << "; the first exited " << first_result.status << ": " << first_result.err;
  EXPECT_EQ(first_result.status, 0) << first_result.err;
  EXPECT_EQ(second_result.status, 0);
  EXPECT_EQ(second_result.err, notice);
  EXPECT_SAME_TEXT(grid(7), contents(output));
}

// A link planted in a sticky world-writable folder by another user after
// the kernel looked at the path (its open answering ENOENT, injected) is
// judged as the kernel would judge it: not followed, EACCES, nothing made
// where it points.
TEST_F(ForeignOutputTest, LinkPlantedAfterTheKernelLookedIsNotFollowedByHand) {
  SKIP_UNLESS_MACHINE_STATE_MAY_CHANGE();
  if (!can_inject()) GTEST_SKIP() << "no strace with fault injection here";
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody here";
  ScopedSysctl sysctl;
  if (!set_sysctl("fs.protected_symlinks", "1", &sysctl)) GTEST_SKIP() << "cannot set fs.protected_symlinks";
  const std::string sticky = path("sticky");
  fs::create_directory(sticky);
  ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
  const std::string pointed = path("pointed.txt");
  const std::string output = sticky + "/link";
  ASSERT_EQ(symlink(pointed.c_str(), output.c_str()), 0);
  ASSERT_EQ(lchown(output.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  const ProcessResult result =
      sphgrid_under_strace({"-P", output, "-e", "trace=openat", "-e", "inject=openat:error=ENOENT:when=1"}, {"2", output});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "sphgrid: cannot open \"" + output + "\": " + std::strerror(EACCES) + "\n");
  EXPECT_FALSE(fs::exists(pointed));
}

// CAP_NET_RAW permitted and effective, in the kernel's version-2 form.
std::string net_raw_capability() {
  const std::uint32_t words[5] = {VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE, 1u << CAP_NET_RAW, 0, 0, 0};
  return std::string(reinterpret_cast<const char*>(words), sizeof words);
}

std::string capability_of(const std::string& file) {
  char value[64];
  const ssize_t length = getxattr(file.c_str(), "security.capability", value, sizeof value);
  return length < 0 ? std::string("<none>") : std::string(value, static_cast<std::size_t>(length));
}

// The kernel removes file capabilities on every write, even root's, and
// the setuid bit on a write without CAP_FSETID: both are set again after
// the last write.
TEST_F(ForeignOutputTest, SetuidBitsAndCapabilitiesSurviveTheReplacement) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to set a file capability";
  {
    SCOPED_TRACE("a file capability, replaced by root");
    const std::string output = existing_file("capable.txt");
    const std::string capability = net_raw_capability();
    if (setxattr(output.c_str(), "security.capability", capability.data(), capability.size(), 0) != 0) {
      GTEST_SKIP() << "no file capabilities here: " << std::strerror(errno);
    }
    const ProcessResult result = sphgrid({"3", output});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_SAME_TEXT(grid(3), contents(output));
    EXPECT_EQ(capability_of(output), capability);
  }
  if (!can_run_as_nobody(SPHGRID_TOOL_PATH)) GTEST_SKIP() << "nobody cannot run the tool here";
  SCOPED_TRACE("setuid and setgid, replaced by the owner, nobody");
  open_folder_to_all();
  const passwd* nobody = getpwnam("nobody");
  const std::string own = path("own");
  fs::create_directory(own);
  ASSERT_EQ(chown(own.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  const std::string output = own + "/setuid.txt";
  write_file(output, kKeptContent);
  ASSERT_EQ(chown(output.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  ASSERT_EQ(chmod(output.c_str(), 06755), 0);
  const ProcessResult result = sphgrid({"3", output}, as_nobody());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_SAME_TEXT(grid(3), contents(output));
  struct stat after;
  ASSERT_EQ(stat(output.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 06755u);
}

// A signal that comes while the file is renamed into place does not turn a
// completed run into a killed one.
TEST_F(ForeignOutputTest, SignalDuringTheRenameEndsACompletedRun) {
  if (!can_inject()) GTEST_SKIP() << "no strace with fault injection here";
  const std::string output = existing_file("grid.txt");
  const ProcessResult result = sphgrid_under_strace(
      {"-e", "trace=rename,renameat,renameat2", "-e", "inject=rename,renameat,renameat2:signal=SIGTERM"}, {"2", output});
  EXPECT_EQ(result.status, 0) << "signal " << result.signal << ": " << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_SAME_TEXT(grid(2), contents(output));
  EXPECT_EQ(names_in_folder(), std::set<std::string>{"grid.txt"});
}

// With standard input and output closed, /dev/stdout names no descriptor:
// the run says so, as the shell does, at once.
TEST_F(ForeignOutputTest, ClosedStandardOutputIsABadDescriptor) {
  for (const char* output : {"/dev/stdout", "/dev/fd/1"}) {
    SCOPED_TRACE(output);
    const ProcessResult result =
        run_process("/bin/sh", {"-c", "exec \"$0\" 1 \"$1\" <&- >&-", SPHGRID_TOOL_PATH, output});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, std::string("sphgrid: cannot open \"") + output + "\": " + std::strerror(EBADF) + "\n");
  }
}

}  // namespace
