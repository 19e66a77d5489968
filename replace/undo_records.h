// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// What an interrupt must undo for each save in flight, one record per save,
// readable from a signal handler in any thread. Records live in a fixed
// pool and are never freed, so a handler never reads freed memory.
// Internal to replace.
#pragma once

#include <atomic>
#include <climits>
#include <csignal>
#include <sys/stat.h>

namespace sphgrid::detail {

enum UndoAction : int {
  kNothingToUndo = 0,
  kRemoveHidden = 1,  // unlink name in dir_fd: the new file's hidden name
  kEmptyInPlace = 2,  // truncate fd: a target written in place
};

struct UndoRecord {
  std::atomic<int> in_use;
  std::atomic<int> action;
  int dir_fd;
  std::atomic<int> fd;  // read by other saves' threads too (is_written_in_place_here)
  char name[NAME_MAX + 1];
};

// A free record, or null when every record is taken (the save then goes on
// without interrupt cleanup; the next run on the path removes leftovers).
UndoRecord* acquire_undo_record();

// Marks the record unused; its action is cleared first.
void release_undo_record(UndoRecord* record);

// Sets what the record undoes. name is copied; it fits in NAME_MAX.
void record_removal(UndoRecord* record, int dir_fd, const char* name);
void record_in_place(UndoRecord* record, int fd);
void record_nothing(UndoRecord* record);

// Whether a save of this process is writing file in place (the records of
// saves under way that would empty it).
bool is_written_in_place_here(const struct stat& file);

// Blocks the interrupts in this thread while a file name and its record
// change together, so that a signal never finds one without the other.
struct InterruptBlock {
  sigset_t previous;
};
InterruptBlock block_interrupts();
void unblock_interrupts(const InterruptBlock& block);

}  // namespace sphgrid::detail
