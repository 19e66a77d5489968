// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The output library called directly: what an uncommitted output leaves,
// which method a path gets, and saves from several threads at once (run
// under ThreadSanitizer in CI).
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <cstdlib>
#include <new>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "reference/plain_grid_file.h"
#include "sphgrid/gridfile/gridfile.h"
#include "sphgrid/replace/replace.h"
#include "support/system_state.h"
#include "support/temporary_folder.h"
#include "support/text_compare.h"

// The allocator fails the k-th allocation this thread makes once armed,
// so that every allocation inside the library can be made to fail in turn.
namespace {
thread_local long allocations_before_failure = -1;  // -1: none fails
thread_local bool allocation_failed = false;
}  // namespace

// The pair is malloc and free underneath, which GCC cannot see.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size) {
  if (allocations_before_failure >= 0 && allocations_before_failure-- == 0) {
    allocation_failed = true;
    throw std::bad_alloc();
  }
  if (void* memory = std::malloc(size != 0 ? size : 1)) return memory;
  throw std::bad_alloc();
}
// Every other form too, so that all of them meet (a sanitizer's runtime
// would otherwise pair its own with these).
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& nothrow) noexcept { return ::operator new(size, nothrow); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

namespace {

namespace fs = std::filesystem;

// Arms the allocator to fail the k-th allocation; disarm() says whether it did.
void fail_allocation(long k) {
  allocation_failed = false;
  allocations_before_failure = k;
}
bool disarm() {
  allocations_before_failure = -1;
  return allocation_failed;
}

std::size_t open_descriptors() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

using ReplaceTest = TemporaryFolderTest;

TEST_F(ReplaceTest, OutputDroppedBeforeCommitLeavesThePathAsItWas) {
  std::ofstream(path("old.txt")) << "old\n";
  for (const char* name : {"old.txt", "new.txt"}) {
    SCOPED_TRACE(name);
    sphgrid::OutputFile output;
    ASSERT_FALSE(sphgrid::open_output_file(path(name).c_str(), output));
    EXPECT_EQ(sphgrid::output_method(output), sphgrid::OutputMethod::replace);
    std::fputs("partial", sphgrid::output_stream(output));
  }
  EXPECT_EQ(contents(path("old.txt")), "old\n");
  EXPECT_EQ(names_in_folder(), std::set<std::string>{"old.txt"});
}

TEST_F(ReplaceTest, CommittedOutputReplacesAndEmptiesTheHandle) {
  std::ofstream(path("old.txt")) << "old\n";
  sphgrid::OutputFile output;
  ASSERT_FALSE(sphgrid::open_output_file(path("old.txt").c_str(), output));
  std::fputs("new\n", sphgrid::output_stream(output));
  EXPECT_FALSE(sphgrid::commit_output_file(output));
  EXPECT_EQ(sphgrid::output_stream(output), nullptr);
  EXPECT_EQ(sphgrid::commit_output_file(output), sphgrid::errc::not_started);
  EXPECT_EQ(contents(path("old.txt")), "new\n");
  EXPECT_EQ(names_in_folder(), std::set<std::string>{"old.txt"});
}

// Each allocation inside open and commit fails in turn: the call reports
// not_enough_memory (nothing escapes), and the path keeps its old file with
// nothing beside it and no descriptor left open. (The sweep of leftovers
// may go without and the call succeed: then the new file is put in place.)
TEST_F(ReplaceTest, AllocationFailingAnywhereIsAValueAndLeavesThePathAsItWas) {
  for (const char* name : {"old.txt", "new.txt", "link"}) {
    const std::string written = std::string(name) == "new.txt" ? "new.txt" : "old.txt";
    for (const bool in_commit : {false, true}) {
      for (long k = 0;; ++k) {
        SCOPED_TRACE(std::string(name) + (in_commit ? ", commit" : ", open") + ", allocation " + std::to_string(k));
        ASSERT_LT(k, 1000) << "an allocation fails on every attempt";
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        std::ofstream(path("old.txt")) << "old\n";
        fs::create_symlink("old.txt", path("link"));
        const std::set<std::string> before = names_in_folder();
        const std::size_t descriptors = open_descriptors();
        const std::string target = path(name);
        sphgrid::OutputFile output;
        if (!in_commit) fail_allocation(k);
        std::error_code error = sphgrid::open_output_file(target.c_str(), output);
        bool failed = disarm();
        if (!error) {
          std::fputs("new\n", sphgrid::output_stream(output));
          if (in_commit) fail_allocation(k);
          error = sphgrid::commit_output_file(output);
          failed = disarm() || (failed && !in_commit);
        }
        EXPECT_EQ(sphgrid::output_method(output), sphgrid::OutputMethod::none);
        EXPECT_EQ(open_descriptors(), descriptors);
        if (error) {
          EXPECT_TRUE(failed) << error.message();
          EXPECT_EQ(error, std::errc::not_enough_memory);
          EXPECT_EQ(contents(path("old.txt")), "old\n");
          EXPECT_EQ(names_in_folder(), before);
          continue;
        }
        std::set<std::string> after = before;
        after.insert(written);
        EXPECT_EQ(names_in_folder(), after);
        EXPECT_EQ(contents(path(written)), "new\n");
        if (!failed) break;  // no allocation left to fail: this case is done
      }
    }
  }
}

TEST_F(ReplaceTest, NullPathAndEmptyOutputAreReported) {
  sphgrid::OutputFile output;
  EXPECT_EQ(sphgrid::open_output_file(nullptr, output), sphgrid::errc::null_argument);
  EXPECT_EQ(sphgrid::output_method(output), sphgrid::OutputMethod::none);
  EXPECT_EQ(sphgrid::commit_output_file(output), sphgrid::errc::not_started);
}

TEST_F(ReplaceTest, DevicesAreWrittenDirectlyAndMissingFoldersAreReported) {
  sphgrid::OutputFile output;
  ASSERT_FALSE(sphgrid::open_output_file("/dev/null", output));
  EXPECT_EQ(sphgrid::output_method(output), sphgrid::OutputMethod::direct);
  output = sphgrid::OutputFile{};  // an open output is not opened again (already_begun)
  EXPECT_EQ(sphgrid::open_output_file(path("no/such.txt").c_str(), output), std::errc::no_such_file_or_directory);
  EXPECT_EQ(sphgrid::output_method(output), sphgrid::OutputMethod::none);
  EXPECT_EQ(sphgrid::open_output_file(dir_.c_str(), output), std::errc::is_a_directory);
  // A trailing slash asks for a directory: as the shell's `> newfile/` says.
  EXPECT_EQ(sphgrid::open_output_file(path("newfile/").c_str(), output), std::errc::is_a_directory);
  EXPECT_EQ(sphgrid::open_output_file(path("no/newfile/").c_str(), output), std::errc::no_such_file_or_directory);
  EXPECT_EQ(names_in_folder(), std::set<std::string>{});
}

// Reserving gives a replacement (new or over a file) its blocks while its
// size stays what has been written; other outputs are left alone.
TEST_F(ReplaceTest, ReservedOutputGetsItsBlocksAndKeepsItsSize) {
  constexpr std::uint64_t kBytes = 1 << 20;
  std::ofstream(path("old.txt")) << "old\n";
  for (const char* name : {"old.txt", "new.txt"}) {
    SCOPED_TRACE(name);
    sphgrid::OutputFile output;
    ASSERT_FALSE(sphgrid::open_output_file(path(name).c_str(), output));
    ASSERT_FALSE(sphgrid::reserve_output_size(output, kBytes));
    struct stat reserved;
    ASSERT_EQ(fstat(fileno(sphgrid::output_stream(output)), &reserved), 0);
    EXPECT_EQ(reserved.st_size, 0);
    if (reserved.st_blocks == 0) GTEST_SKIP() << "the file system here does not allocate ahead";
    EXPECT_GE(static_cast<std::uint64_t>(reserved.st_blocks) * 512, kBytes);
    std::fputs("new\n", sphgrid::output_stream(output));
    EXPECT_FALSE(sphgrid::commit_output_file(output));
    EXPECT_EQ(contents(path(name)), "new\n");
  }
  sphgrid::OutputFile device;
  ASSERT_FALSE(sphgrid::open_output_file("/dev/null", device));
  EXPECT_FALSE(sphgrid::reserve_output_size(device, kBytes));
  sphgrid::OutputFile nothing;
  EXPECT_EQ(sphgrid::reserve_output_size(nothing, kBytes), sphgrid::errc::not_started);
}

constexpr std::uint64_t kPiece = 1 << 20;

// Opens path as an output sized for pieces MiB of 'x' and writes them,
// calling note(output, n) after the n-th; the output is left uncommitted.
template <typename Note>
void write_noted_pieces(const std::string& path, std::uint64_t pieces, sphgrid::OutputFile& output, Note note) {
  const std::string piece(kPiece, 'x');
  ASSERT_FALSE(sphgrid::open_output_file(path.c_str(), output));
  ASSERT_FALSE(sphgrid::reserve_output_size(output, kPiece * pieces));
  for (std::uint64_t n = 1; n <= pieces; ++n) {
    ASSERT_EQ(std::fwrite(piece.data(), 1, kPiece, sphgrid::output_stream(output)), kPiece);
    note(output, n);
  }
}

// Told what it holds as it is written, a replacement over a file starts
// its writeback in steps; the file committed is the file written, new or
// over an old one, and outputs not sized ahead take no notice.
TEST_F(ReplaceTest, NotedWritesChangeNothingTheCommitPutsInPlace) {
  constexpr std::uint64_t kPieces = 20;  // past one writeback step
  std::ofstream(path("old.txt")) << "old\n";
  for (const char* name : {"old.txt", "new.txt"}) {
    SCOPED_TRACE(name);
    sphgrid::OutputFile output;
    write_noted_pieces(path(name), kPieces, output, [](sphgrid::OutputFile& written, std::uint64_t n) {
      sphgrid::note_output_written(written, n * kPiece);
      sphgrid::note_output_written(written, kPiece);  // behind the last: ignored
    });
    if (HasFatalFailure()) return;
    EXPECT_FALSE(sphgrid::commit_output_file(output));
    EXPECT_EQ(fs::file_size(path(name)), kPiece * kPieces);
    std::ifstream written(path(name), std::ios::binary);
    std::string line;
    ASSERT_TRUE(std::getline(written, line));
    EXPECT_EQ(line.size(), kPiece * kPieces);
    EXPECT_EQ(line.find_first_not_of('x'), std::string::npos);
  }
  sphgrid::OutputFile device;
  ASSERT_FALSE(sphgrid::open_output_file("/dev/null", device));
  sphgrid::note_output_written(device, kPiece * kPieces);
  EXPECT_FALSE(sphgrid::commit_output_file(device));
  sphgrid::OutputFile nothing;
  sphgrid::note_output_written(nothing, kPiece);
}

// Dirty pages of the file open at fd (cachestat, Linux 6.5 and later), or -1
// where the system cannot say.
long dirty_pages(int fd) {
#if defined(__x86_64__)
  struct {
    std::uint64_t offset, length;
  } range{0, 0};
  struct {
    std::uint64_t cache, dirty, writeback, evicted, recently_evicted;
  } counts{};
  constexpr long kCachestat = 451;
  if (syscall(kCachestat, fd, &range, &counts, 0) != 0) return -1;
  return static_cast<long>(counts.dirty);
#else
  static_cast<void>(fd);
  return -1;
#endif
}

// Whatever the notes said (ahead of the writes, or past any file), a
// replacement over a file is committed with the writeback of all its pages
// started, so that none is left dirty behind the rename; a new file is not.
TEST_F(ReplaceTest, ReplacementIsCommittedWithAllItsWritebackStarted) {
  constexpr std::uint64_t kPieces = 40;
  struct statfs where {};
  ASSERT_EQ(statfs(dir_.c_str(), &where), 0);
  if (where.f_type == 0x01021994) GTEST_SKIP() << "tmpfs writes nothing back";
  std::ofstream(path("old.txt")) << "old\n";
  for (const char* name : {"old.txt", "new.txt"}) {
    SCOPED_TRACE(name);
    sphgrid::OutputFile output;
    write_noted_pieces(path(name), kPieces, output, [](sphgrid::OutputFile& written, std::uint64_t n) {
      if (n == 1) sphgrid::note_output_written(written, 30 * kPiece);            // ahead of the writes
      if (n == 2) sphgrid::note_output_written(written, ~std::uint64_t{0});  // past any file
    });
    if (HasFatalFailure()) return;
    ASSERT_FALSE(sphgrid::commit_output_file(output));
    const int fd = open(path(name).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const long dirty = dirty_pages(fd);
    close(fd);
    if (dirty < 0) GTEST_SKIP() << "no cachestat here";
    if (std::string(name) == "old.txt") {
      EXPECT_EQ(dirty, 0) << "pages left dirty behind the rename";
    } else if (dirty == 0) {
      // The control: a new file's pages wait for the periodic writeback.
      GTEST_SKIP() << "the system wrote the new file back on its own, so dirty pages cannot be told here";
    }
    EXPECT_EQ(fs::file_size(path(name)), kPiece * kPieces);
  }
}

// A disk too small for the grid fails the save as it begins, before any
// block is written, and the old file stays with nothing beside it.
TEST_F(ReplaceTest, SaveTooBigForTheDiskFailsAsItBegins) {
  SKIP_UNLESS_MACHINE_STATE_ASKED();
  const std::string small = path("small");
  fs::create_directory(small);
  ScopedMount mount;
  if (!mount_tmpfs(small, "size=64k", &mount)) GTEST_SKIP() << "no tmpfs mount here";
  const std::string target = small + "/grid.txt";
  std::ofstream(target) << "old\n";
  sphgrid::GridFileSave save;
  sphgrid::WriteProgress progress;
  const sphgrid::SaveResult result =
      sphgrid::begin_save(save, target.c_str(), sphgrid::make_sampling_grid(64), progress);
  EXPECT_EQ(result.step, sphgrid::SaveStep::write);
  EXPECT_EQ(result.error, std::errc::no_space_on_device);
  EXPECT_EQ(contents(target), "old\n");
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(small)) left.insert(entry.path().filename().string());
  EXPECT_EQ(left, std::set<std::string>{"grid.txt"});
}

// Each thread saves its own file and all save one shared path, repeatedly:
// every file ends whole, the shared one as one of the grids, and nothing
// is left beside them.
TEST_F(ReplaceTest, SavesFromSeveralThreadsAtOnceStayWhole) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 5;
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t, &failures] {
      const sphgrid::SamplingGrid grid = sphgrid::make_sampling_grid(8 + t);
      for (int round = 0; round < kRounds; ++round) {
        for (const std::string& name : {"thread" + std::to_string(t) + ".txt", std::string("shared.txt")}) {
          if (sphgrid::save_grid_file(path(name).c_str(), grid).error) ++failures[static_cast<std::size_t>(t)];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
  std::set<std::string> expected{"shared.txt"};
  for (int t = 0; t < kThreads; ++t) {
    expected.insert("thread" + std::to_string(t) + ".txt");
    EXPECT_SAME_TEXT(plain::plain_grid_file(8 + t), contents(path("thread" + std::to_string(t) + ".txt")));
  }
  const std::string shared = contents(path("shared.txt"));
  bool whole = false;
  for (int t = 0; t < kThreads; ++t) whole = whole || shared == plain::plain_grid_file(8 + t);
  EXPECT_TRUE(whole) << "shared.txt is none of the grids";
  EXPECT_EQ(names_in_folder(), expected);
}

void note_signal(int) {}

// An open that waits (a FIFO without a reader) and is interrupted by a
// signal whose handler does not restart calls, as Python's do, reports
// EINTR, so that the caller can check its signals and retry.
TEST_F(ReplaceTest, InterruptedWaitingOpenReportsEintr) {
  const std::string fifo = path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = note_signal;  // no SA_RESTART
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
  itimerval soon{};
  soon.it_value.tv_usec = 100000;
  soon.it_interval.tv_usec = 100000;  // again, should the first come before the open
  ASSERT_EQ(setitimer(ITIMER_REAL, &soon, nullptr), 0);
  sphgrid::OutputFile output;
  const std::error_code error = sphgrid::open_output_file(fifo.c_str(), output);
  const itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &previous, nullptr);
  EXPECT_EQ(error, std::errc::interrupted);
  EXPECT_EQ(sphgrid::output_method(output), sphgrid::OutputMethod::none);
}

// The signal names in the man page from the line that is opening to the
// next line that begins with closing (the man page is the one place that
// lists them).
std::set<std::string> man_page_signals(const std::string& opening, const std::string& closing) {
  std::istringstream man_page(read_file(SPHGRID_MAN_PAGE));
  std::set<std::string> names;
  bool inside = false;
  for (std::string line; std::getline(man_page, line);) {
    if (!inside && line == opening) inside = true;
    if (!inside) continue;
    for (std::size_t at = line.find("SIG"); at != std::string::npos; at = line.find("SIG", at + 3)) {
      std::size_t end = at + 3;
      while (end < line.size() && (std::isupper(static_cast<unsigned char>(line[end])) != 0 ||
                                   std::isdigit(static_cast<unsigned char>(line[end])) != 0)) {
        ++end;
      }
      if (end > at + 3) names.insert(line.substr(at, end - at));
    }
    if (line.rfind(closing, 0) == 0) break;
  }
  return names;
}

// What install_interrupt_cleanup leaves each signal, 1 to SIGRTMAX: 'c'
// caught, 'i' ignored, 'd' its default. Asked in a child, whose signals
// start at their defaults, so that this process keeps its own.
std::string signal_dispositions_after_cleanup() {
  int ends[2];
  if (pipe(ends) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    std::string found;
    for (int signal_number = 1; signal_number <= SIGRTMAX; ++signal_number) signal(signal_number, SIG_DFL);
    sphgrid::install_interrupt_cleanup();
    for (int signal_number = 1; signal_number <= SIGRTMAX; ++signal_number) {
      struct sigaction action {};
      sigaction(signal_number, nullptr, &action);
      found += action.sa_handler == SIG_DFL ? 'd' : action.sa_handler == SIG_IGN ? 'i' : 'c';
    }
    _exit(write(ends[1], found.data(), found.size()) == static_cast<ssize_t>(found.size()) ? 0 : 1);
  }
  close(ends[1]);
  std::string found(static_cast<std::size_t>(SIGRTMAX), '\0');
  const ssize_t got = child > 0 ? read(ends[0], found.data(), found.size()) : -1;
  close(ends[0]);
  if (child > 0) waitpid(child, nullptr, 0);
  return got == static_cast<ssize_t>(found.size()) ? found : std::string();
}

std::string signal_name(int signal_number) {
  if (signal_number >= SIGRTMIN) return "SIGRTMIN+" + std::to_string(signal_number - SIGRTMIN);
  const char* abbreviation = sigabbrev_np(signal_number);
  return abbreviation != nullptr ? std::string("SIG") + abbreviation : std::to_string(signal_number);
}

// The man page lists the signals the cleanup catches and those of a crash
// that it leaves alone: the list and the code agree, signal by signal.
TEST(InterruptCleanup, CatchesExactlyTheSignalsTheManPageLists) {
  const std::set<std::string> caught = man_page_signals("On", "or a real-time signal");
  const std::set<std::string> crashes = man_page_signals(".BR SIGKILL ,", ".RB ( SIGSEGV");
  ASSERT_TRUE(caught.count("SIGINT") == 1 && crashes.count("SIGSEGV") == 1)
      << "the man page's signal lists were not found in " << SPHGRID_MAN_PAGE;
  const std::string found = signal_dispositions_after_cleanup();
  ASSERT_EQ(found.size(), static_cast<std::size_t>(SIGRTMAX)) << "the child did not report";
  for (int signal_number = 1; signal_number <= SIGRTMAX; ++signal_number) {
    if (signal_number == SIGKILL || signal_number == SIGSTOP) continue;
    const std::string name = signal_name(signal_number);
#ifdef SPHGRID_SANITIZED
    if (crashes.count(name) == 1) continue;  // the sanitizers keep their own handlers for these
#endif
    const char expected = signal_number >= SIGRTMIN || caught.count(name) == 1 ? 'c' : signal_number == SIGXFSZ ? 'i' : 'd';
    ASSERT_EQ(found[static_cast<std::size_t>(signal_number - 1)], expected) << name;
    ASSERT_FALSE(crashes.count(name) == 1 && expected == 'c') << name << " is listed both as caught and as not caught";
  }
}

}  // namespace
