/*
 * Runs a program to its end in a forked child whose standard output and standard error go to two
 * temporary files, then returns both texts with the exit status. Since files rather than pipes
 * hold the output, the parent can wait first and read afterwards; a pipe could fill up and stall
 * the child. The parent makes both files before the fork so that the child inherits their
 * descriptors. Limits and environment entries are applied in the child, so the caller keeps its
 * own.
 */
#include "run_process.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string read_and_remove(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(path.c_str());
  return text;
}

int make_capture_file(std::string* path) {
  char name[] = "/tmp/sphgrid-capture-XXXXXX";
  const int fd = mkstemp(name);
  *path = name;
  return fd;
}

void apply_limit(int resource, long bytes) {
  if (bytes == 0) return;
  const rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
  setrlimit(resource, &limit);
}

[[noreturn]] void exec_child(const std::string& program, const std::vector<std::string>& arguments,
                             const ProcessLimits& limits, const std::vector<std::string>& environment, int out_fd,
                             int err_fd) {
  dup2(out_fd, STDOUT_FILENO);
  dup2(err_fd, STDERR_FILENO);
  for (const std::string& entry : environment) putenv(const_cast<char*>(entry.c_str()));
  // Ignored, SIGXFSZ lets a write past the file size limit fail with EFBIG.
  std::signal(SIGXFSZ, SIG_IGN);
  apply_limit(RLIMIT_AS, limits.address_space_bytes);
  apply_limit(RLIMIT_FSIZE, limits.file_size_bytes);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // execv returns only on failure, and the parent then sees status 127. _exit skips the exit
  // handlers and the unflushed stdio buffers copied from the parent, which exit would run and
  // print a second time.
  execv(program.c_str(), argv.data());
  _exit(127);
}

}  // namespace

ProcessResult run_process(const std::string& program, const std::vector<std::string>& arguments,
                          const ProcessLimits& limits, const std::vector<std::string>& environment) {
  std::string out_path, err_path;
  const int out_fd = make_capture_file(&out_path);
  const int err_fd = make_capture_file(&err_path);
  const pid_t child = fork();
  if (child == 0) exec_child(program, arguments, limits, environment, out_fd, err_fd);
  close(out_fd);
  close(err_fd);
  int wait_status = 0;
  waitpid(child, &wait_status, 0);
  ProcessResult result;
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  result.out = read_and_remove(out_path);
  result.err = read_and_remove(err_path);
  return result;
}
