// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// How the grid file reaches its path. A regular file (or a path with
// nothing there yet) is written into a new file in the same directory and
// renamed over the target only once it is whole and closed, so the path
// holds the old file or the whole new one, whatever stops the run. Other
// outputs (devices, pipes, FIFOs, /dev/stdout) are written directly.
// The platform's file and signal calls live behind this seam alone.
// Internal to gridfile.
#pragma once

#include <cstdio>
#include <string>

namespace sphgrid::detail {

enum class OutputKind {
  unnamed,   // an unnamed file in the target's directory, linked in at the end
  named,     // a hidden, uniquely named file beside the target, renamed at the end
  in_place,  // the target itself, truncated: its directory refuses new files
  direct,    // not a regular file: written as it is
};

struct OutputFile {
  std::FILE* stream;  // unbuffered: the writer sends whole blocks
  OutputKind kind;
  std::string path;    // as the caller gave it
  std::string target;  // the file to replace, symbolic links followed
  std::string temp;    // the new file's name while it has one
  bool target_existed;
  unsigned target_mode;  // permission bits the new file gets
  long target_owner;     // owner and group to give it, -1 for none
  long target_group;
};

// Returns 0, or the errno that explains why path cannot be written.
int open_output_file(const char* path, OutputFile* output);

// Closes the finished file and puts it in place. Returns 0 or an errno;
// on failure it removes what it created, as discard_output_file does.
int commit_output_file(OutputFile* output);

// Closes the file and removes what the run created; an existing file that
// had to be written in place is emptied if it cannot be removed.
void discard_output_file(OutputFile* output);

}  // namespace sphgrid::detail
