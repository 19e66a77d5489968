// Runs a program as a child process with its output captured, for testing
// the command line from the outside.
#pragma once

#include <string>
#include <vector>

struct ProcessLimits {
  long address_space_bytes = 0;  // 0: no limit
  long file_size_bytes = 0;      // 0: no limit; a write past it fails with EFBIG
};

struct ProcessResult {
  int status = -1;  // exit status, or -1 if the child did not exit normally
  std::string out;
  std::string err;
};

ProcessResult run_process(const std::string& program, const std::vector<std::string>& arguments,
                          const ProcessLimits& limits = {}, const std::vector<std::string>& environment = {});
