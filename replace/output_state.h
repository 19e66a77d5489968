// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// What an open OutputFile holds. Internal to replace.
#pragma once

#include <cstdio>
#include <string>

#include "sphgrid/replace/replace.h"

namespace sphgrid::detail {

struct UndoRecord;

struct OutputState {
  OutputMethod method = OutputMethod::none;
  std::FILE* stream = nullptr;  // unbuffered: the writer sends whole blocks
  int dir_fd = -1;              // the target's directory, -1 where unknown
  std::string name;             // the target's name in dir_fd
  int target_fd = -1;           // the existing target, open for writing, when not the stream's
  // A second descriptor of the written file. It keeps the replacement's
  // flock (or the in-place lock) through the rename, and lets a failed
  // close still empty a file written in place.
  int keep_fd = -1;
  bool unnamed = false;         // an O_TMPFILE file that has no name yet
  std::string hidden;           // the replacement's hidden name once it has one
  bool created_target = false;  // the target was created by the open (a dangling link's)
  UndoRecord* undo = nullptr;
};

}  // namespace sphgrid::detail
