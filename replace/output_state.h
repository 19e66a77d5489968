// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// What an open OutputFile holds. Internal to replace.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/types.h>

#include "attributes.h"
#include "sphgrid/replace/replace.h"

namespace sphgrid::detail {

struct UndoRecord;

struct OutputState {
  OutputMethod method = OutputMethod::none;
  std::FILE* stream = nullptr;  // unbuffered: the writer sends whole blocks
  // The descriptor the stream writes to, closed with it, whoever closes
  // the stream: a caller's fclose leaves stream null and the commit goes on.
  int stream_fd = -1;
  int close_error = 0;          // errno of a failed close of stream_fd
  // Written to standard error once, where the open waits a second for
  // another run's turn on a file written in place; null for none.
  const char* wait_notice = nullptr;
  std::size_t name_max = 255;   // the longest name the target's folder takes
  int dir_fd = -1;              // the target's directory, -1 where unknown
  std::string name;             // the target's name in dir_fd
  // A second descriptor of the written file. It keeps the replacement's
  // flock (or the in-place lock) through the rename, and lets a failed
  // close still empty a file written in place.
  int keep_fd = -1;
  bool unnamed = false;         // an O_TMPFILE file that has no name yet
  std::string hidden;           // the replacement's hidden name once it has one
  bool marked = false;          // the named replacement carries the being-written mark
  mode_t final_mode = 0;        // its mode once committed
  DeferredAttributes deferred;  // the old file's, set after the last write
  bool created_target = false;  // a new file created in place (append-only directory)
  // The portable build's: stdout or stderr itself, flushed, never closed;
  // and a stream that seeks (a file, not a pipe), which may be reopened.
  bool borrowed_stream = false;
  bool seekable = false;
  // And the permissions an existing file written beside it keeps.
  std::filesystem::perms kept_permissions = std::filesystem::perms::unknown;
  // A replacement sized ahead over an existing file: its writeback is
  // started as it is written, up to writeback_started bytes so far.
  bool writeback_as_written = false;
  std::uint64_t writeback_started = 0;
  UndoRecord* undo = nullptr;
};

}  // namespace sphgrid::detail
