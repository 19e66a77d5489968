// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
#include "undo_records.h"

#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sphgrid/replace/replace.h"

namespace sphgrid::detail {
namespace {

constexpr int kRecordCount = 64;
UndoRecord g_records[kRecordCount];

// Every signal whose default action ends the process and that another
// process (or a timer, or a limit) sends, as sort(1) of GNU coreutils lists
// them, with SIGQUIT (whose core is still dumped), SIGPWR, SIGSTKFLT and the
// real-time signals. SIGXFSZ is ignored instead; SIGKILL and SIGSTOP cannot
// be caught; the signals of a crash (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT, SIGTRAP, SIGSYS) are left to end the process where it stands.
constexpr int kInterrupts[] = {SIGALRM, SIGHUP,  SIGINT,    SIGPIPE, SIGPOLL, SIGPROF, SIGTERM,  SIGUSR1,
                               SIGUSR2, SIGVTALRM, SIGXCPU, SIGQUIT, SIGPWR,  SIGSTKFLT};

sigset_t interrupt_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number : kInterrupts) sigaddset(&set, signal_number);
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) sigaddset(&set, signal_number);
  return set;
}

// Only async-signal-safe calls. SA_RESETHAND has restored the default
// action, and SA_NODEFER lets raise deliver it at once. C++ linkage in an
// unnamed namespace: the handler is no symbol outside this file.
void undo_and_die(int signal_number) {
  for (UndoRecord& record : g_records) {
    if (record.in_use.load(std::memory_order_acquire) == 0) continue;
    const int action = record.action.load(std::memory_order_acquire);
    if (action == kRemoveHidden) unlinkat(record.dir_fd, record.name, 0);
    if (action == kEmptyInPlace && ftruncate(record.fd.load(std::memory_order_relaxed), 0) != 0) {
      // Nothing more can be done while dying.
    }
  }
  raise(signal_number);
}

}  // namespace

UndoRecord* acquire_undo_record() {
  for (UndoRecord& record : g_records) {
    int expected = 0;
    if (record.in_use.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
      record.action.store(kNothingToUndo, std::memory_order_release);
      return &record;
    }
  }
  return nullptr;
}

void release_undo_record(UndoRecord* record) {
  if (record == nullptr) return;
  record->action.store(kNothingToUndo, std::memory_order_release);
  record->in_use.store(0, std::memory_order_release);
}

void record_removal(UndoRecord* record, int dir_fd, const char* name) {
  if (record == nullptr) return;
  record->action.store(kNothingToUndo, std::memory_order_release);
  record->dir_fd = dir_fd;
  std::strncpy(record->name, name, NAME_MAX);
  record->name[NAME_MAX] = '\0';
  record->action.store(kRemoveHidden, std::memory_order_release);
}

void record_in_place(UndoRecord* record, int fd) {
  if (record == nullptr) return;
  record->action.store(kNothingToUndo, std::memory_order_release);
  record->fd.store(fd, std::memory_order_relaxed);
  record->action.store(kEmptyInPlace, std::memory_order_release);
}

void record_nothing(UndoRecord* record) {
  if (record != nullptr) record->action.store(kNothingToUndo, std::memory_order_release);
}

bool is_written_in_place_here(const struct stat& file) {
  for (const UndoRecord& record : g_records) {
    if (record.in_use.load(std::memory_order_acquire) == 0) continue;
    if (record.action.load(std::memory_order_acquire) != kEmptyInPlace) continue;
    struct stat written;
    if (fstat(record.fd.load(std::memory_order_relaxed), &written) == 0 && written.st_dev == file.st_dev && written.st_ino == file.st_ino) return true;
  }
  return false;
}

InterruptBlock block_interrupts() {
  const sigset_t blocked = interrupt_set();
  InterruptBlock block;
  pthread_sigmask(SIG_BLOCK, &blocked, &block.previous);
  return block;
}

void unblock_interrupts(const InterruptBlock& block) { pthread_sigmask(SIG_SETMASK, &block.previous, nullptr); }

}  // namespace sphgrid::detail

namespace sphgrid {

void hold_interrupts() noexcept {
  const sigset_t interrupts = detail::interrupt_set();
  pthread_sigmask(SIG_BLOCK, &interrupts, nullptr);
}

void release_interrupts() noexcept {
  const sigset_t interrupts = detail::interrupt_set();
  pthread_sigmask(SIG_UNBLOCK, &interrupts, nullptr);
}

void install_interrupt_cleanup() noexcept {
  // A file-size limit then fails the write with EFBIG instead of killing.
  signal(SIGXFSZ, SIG_IGN);
  const sigset_t interrupts = detail::interrupt_set();
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (sigismember(&interrupts, signal_number) != 1) continue;
    struct sigaction previous;
    sigaction(signal_number, nullptr, &previous);
    if (previous.sa_handler == SIG_IGN) continue;  // nohup and background jobs keep ignoring them
    struct sigaction action{};
    action.sa_handler = detail::undo_and_die;
    sigemptyset(&action.sa_mask);
    action.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER);
    sigaction(signal_number, &action, nullptr);
  }
}

}  // namespace sphgrid
