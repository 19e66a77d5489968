// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
#include "run_process.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <iterator>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Children write stdout and stderr into temporary files rather than pipes, so a large output
// cannot block them while nobody reads. start_process creates both files and forks, exec_child
// prepares the child and replaces it with the program, and finish_process waits for the end before
// loading and deleting the files. A started process therefore needs one finish_process call, which
// also reaps it. In between, wait_until_written can poll how much the child has written.
std::string read_and_remove(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(path.c_str());
  return text;
}

std::string temporary_root() { return std::filesystem::temp_directory_path().string(); }

// mkstemp fills in the XXXXXX inside name itself, so the path is handed back only after the call.
// The caller must close the returned descriptor.
int make_capture_file(std::string* path) {
  std::string name = temporary_root() + "/sphgrid-capture-XXXXXX";
  const int fd = mkstemp(name.data());
  *path = name;
  return fd;
}

void apply_limit(int resource, long bytes) {
  if (bytes == 0) return;
  // Soft and hard limit are equal, so an unprivileged program cannot raise its own limit again.
  const rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
  setrlimit(resource, &limit);
}

// execv drops handlers by itself but keeps ignored signals ignored and the blocked mask unchanged,
// so both are reset here.
void reset_signals() {
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (signal_number != SIGKILL && signal_number != SIGSTOP) std::signal(signal_number, SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

[[noreturn]] void exec_child(const std::string& program, const std::vector<std::string>& arguments,
                             const ProcessOptions& options, const passwd* nobody, int out_fd, int err_fd) {
  dup2(out_fd, STDOUT_FILENO);
  dup2(err_fd, STDERR_FILENO);
  close(out_fd);
  close(err_fd);
  // putenv keeps the pointer instead of copying, so the entries must stay alive until execv.
  for (const std::string& entry : options.environment) putenv(const_cast<char*>(entry.c_str()));
  reset_signals();
  apply_limit(RLIMIT_AS, options.limits.address_space_bytes);
  apply_limit(RLIMIT_FSIZE, options.limits.file_size_bytes);
  apply_limit(RLIMIT_NOFILE, options.limits.open_files);
  // Groups go first and the user last, because after setuid the process may no longer change its
  // groups.
  if (nobody != nullptr && (setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)) {
    _exit(126);
  }
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  // Reached only when execv fails. _exit skips the exit handlers and stdio buffers inherited from
  // the parent.
  _exit(127);
}

}  // namespace

bool can_run_as_nobody(const std::string& program) {
  if (geteuid() != 0 || getpwnam("nobody") == nullptr) return false;
  ProcessOptions options;
  options.as_nobody = true;
  // With no arguments the tool prints its usage and exits 1; 126 or 127
  // mean nobody could not become itself or reach the program.
  return run_process(program, {}, options).status == 1;
}

StartedProcess start_process(const std::string& program, const std::vector<std::string>& arguments,
                             const ProcessOptions& options) {
  StartedProcess process;
  const int out_fd = make_capture_file(&process.out_path);
  const int err_fd = make_capture_file(&process.err_path);
  // Looked up before the fork: the child may only make async-signal-safe calls.
  const passwd* nobody = options.as_nobody ? getpwnam("nobody") : nullptr;
  process.pid = fork();
  if (process.pid == 0) exec_child(program, arguments, options, nobody, out_fd, err_fd);
  close(out_fd);
  close(err_fd);
  return process;
}

ProcessResult finish_process(const StartedProcess& process) {
  int wait_status = 0;
  waitpid(process.pid, &wait_status, 0);
  ProcessResult result;
  // An exit with 3 gives status 3 and signal 0; a death by SIGKILL gives status -1 and signal 9.
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  result.signal = WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0;
  result.out = read_and_remove(process.out_path);
  result.err = read_and_remove(process.err_path);
  return result;
}

ProcessResult run_process(const std::string& program, const std::vector<std::string>& arguments,
                          const ProcessOptions& options) {
  return finish_process(start_process(program, arguments, options));
}

long bytes_written_by(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  // The file holds pairs such as "rchar: 10 wchar: 25", so each pass takes a name and then its
  // number; here the result is 25.
  for (std::string name; io >> name;) {
    long value = 0;
    io >> value;
    if (name == "wchar:") return value;
  }
  return -1;
}

bool wait_until_written(pid_t pid, long bytes) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < deadline) {
    const long written = bytes_written_by(pid);
    if (written >= bytes) return true;
    siginfo_t ended{};
    // WNOWAIT leaves an ended child unreaped, so finish_process can still fetch its status. With
    // WNOHANG, waitid also returns 0 while the child runs; the zeroed si_pid tells the two apart.
    if (written < 0 || (waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == pid)) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}
