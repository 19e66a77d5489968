// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Runs a program as a child process with its output captured, for testing
// the command line from the outside. The child starts with every signal at
// its default action and none blocked, as from a shell.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

struct ProcessLimits {
  long address_space_bytes = 0;  // 0: no limit
  long file_size_bytes = 0;      // 0: no limit
  long open_files = 0;           // 0: no limit
};

struct ProcessOptions {
  ProcessLimits limits;
  std::vector<std::string> environment;  // extra NAME=VALUE entries
  bool as_nobody = false;                // run as the unprivileged user nobody
};

inline ProcessOptions with_limits(const ProcessLimits& limits) {
  ProcessOptions options;
  options.limits = limits;
  return options;
}

struct ProcessResult {
  int status = -1;  // exit status, or -1 if the child did not exit normally
  int signal = 0;   // the signal that ended it, 0 if it exited
  std::string out;
  std::string err;
};

struct StartedProcess {
  pid_t pid = -1;
  std::string out_path;
  std::string err_path;
};

StartedProcess start_process(const std::string& program, const std::vector<std::string>& arguments,
                             const ProcessOptions& options = {});

// Waits for the child to end and collects what it printed.
ProcessResult finish_process(const StartedProcess& process);

ProcessResult run_process(const std::string& program, const std::vector<std::string>& arguments,
                          const ProcessOptions& options = {});

// Bytes the running process has written so far (its wchar), -1 once gone.
long bytes_written_by(pid_t pid);

// Waits until the process has written at least bytes; false if it ended
// first or the wait took longer than a minute.
bool wait_until_written(pid_t pid, long bytes);

// True where a child can run program as nobody: this process is root, the
// user exists and can reach the program (a checkout in a 0700 folder
// cannot be run by nobody).
bool can_run_as_nobody(const std::string& program);

