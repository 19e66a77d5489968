// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The output seam where the system offers only the C and C++ standard
// libraries. A new path is created and written as it is; a failed or
// dropped output removes it. An existing regular file (its links
// followed) is written beside it, as .NAME.sphgrid-XXXXXXXX in its
// folder, and renamed over it on commit with its permissions (copied into
// it where the platform's rename will not replace a file), so that a
// failed run keeps its old content; where nothing can be made beside it,
// it is emptied and written in place as "wb" would. Devices, pipes and
// FIFOs are opened as "wb" opens them, written directly and left as they
// are. "/dev/stdout" and "/dev/stderr", spelled so, are written through
// the program's own streams, at their offset and without truncating.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <new>
#include <string>

#include "grid/errno_code.h"
#include "output_state.h"
#include "sphgrid/grid/error.h"

namespace sphgrid::detail {
namespace {

std::FILE* standard_stream_named(const char* path) {
  if (std::strcmp(path, "/dev/stdout") == 0) return stdout;
  if (std::strcmp(path, "/dev/stderr") == 0) return stderr;
  return nullptr;
}

constexpr int kNameAttempts = 100;
constexpr char kSuffixAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";


bool is_separator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}

// ".NAME.sphgrid-" and eight letters or digits in the folder of path.
std::string name_beside(const std::string& path, unsigned long long bits) {
  std::size_t base = path.size();
  while (base > 0 && !is_separator(path[base - 1])) --base;
  std::string name = path.substr(0, base) + "." + path.substr(base) + ".sphgrid-";
  for (int i = 0; i < 8; ++i, bits /= 36) name += kSuffixAlphabet[bits % 36];
  return name;
}

unsigned long long fresh_bits(const void* salt, int attempt) {
  static unsigned long long counter = 0;
  const auto clock_bits = static_cast<unsigned long long>(std::clock());
  const auto time_bits = static_cast<unsigned long long>(std::time(nullptr));
  return (time_bits * 0x9E3779B97F4A7C15ULL) ^ (clock_bits << 17) ^ reinterpret_cast<std::uintptr_t>(salt) ^
         (++counter + static_cast<unsigned long long>(attempt)) * 0xBF58476D1CE4E5B9ULL;
}

// A new file beside the target, created exclusively; null where the
// folder takes none.
std::FILE* create_beside(OutputState& state) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    state.hidden = name_beside(state.name, fresh_bits(&state, attempt));
    errno = 0;
    if (std::FILE* stream = std::fopen(state.hidden.c_str(), "wbx")) return stream;
    if (errno != EEXIST) break;
  }
  state.hidden.clear();
  return nullptr;
}

void use_stream(OutputState& state, std::FILE* stream) {
  state.stream = stream;
  std::setvbuf(state.stream, nullptr, _IONBF, 0);
}

// The regular file path names, its links followed, and its permissions;
// false for anything else (a device, a FIFO, a pipe) or what cannot be
// told.
bool regular_file_named(const char* path, std::string* file, std::filesystem::perms* permissions) {
  std::error_code error;
  const std::filesystem::path target = std::filesystem::canonical(path, error);
  if (error) return false;
  const std::filesystem::file_status status = std::filesystem::status(target, error);
  if (error || !std::filesystem::is_regular_file(status)) return false;
  *file = target.string();
  *permissions = status.permissions();
  return true;
}

// Creates path exclusively ("x", C11) so that a file this run made is told
// from one that was there without opening anything for reading. An
// existing regular file is opened as "ab" opens it, which changes nothing,
// so that one the shell could not write is refused as before; it is then
// written beside, or emptied as "wb" empties it where nothing can be made
// beside it. Anything else is opened as "wb" opens it.
std::error_code open_stream(OutputState& state, const char* path) {
  errno = 0;
  std::FILE* stream = std::fopen(path, "wbx");
  state.created_target = stream != nullptr;
  if (stream == nullptr && errno == EEXIST) {
    std::string file;
    if (regular_file_named(path, &file, &state.kept_permissions)) {
      errno = 0;
      stream = std::fopen(path, "ab");
      if (stream == nullptr) return last_errno_or_io();
      std::fclose(stream);
      state.seekable = true;
      state.name = std::move(file);
      stream = create_beside(state);
      if (stream != nullptr) {
        state.method = OutputMethod::replace;
        use_stream(state, stream);
        return {};
      }
    }
    errno = 0;
    stream = std::fopen(path, "wb");
    state.seekable = stream != nullptr && std::fseek(stream, 0, SEEK_CUR) == 0;
  }
  if (stream == nullptr) return last_errno_or_io();
  use_stream(state, stream);
  return {};
}

void discard(OutputState& state) noexcept {
  if (state.borrowed_stream) return;
  if (!state.hidden.empty()) {
    std::remove(state.hidden.c_str());
    state.hidden.clear();
  } else if (state.created_target) {
    std::remove(state.name.c_str());
  } else if (state.seekable) {
    if (std::FILE* emptied = std::fopen(state.name.c_str(), "wb")) std::fclose(emptied);
  }
}

// Copies the whole file from into to; false on any failure.
bool copy_file_contents(const char* from, const char* to) {
  std::FILE* source = std::fopen(from, "rb");
  if (source == nullptr) return false;
  std::FILE* target = std::fopen(to, "wb");
  bool copied = target != nullptr;
  char block[65536];
  while (copied) {
    const std::size_t got = std::fread(block, 1, sizeof block, source);
    if (got != 0 && std::fwrite(block, 1, got, target) != got) copied = false;
    if (got < sizeof block) {
      copied = copied && !std::ferror(source);
      break;
    }
  }
  if (target != nullptr && std::fclose(target) != 0) copied = false;
  std::fclose(source);
  return copied;
}

// The file written beside goes over the target: renamed where the
// platform replaces a file by a rename, else copied into it (which, cut,
// leaves the target emptied: the in-place case's guarantee).
std::error_code put_in_place(OutputState& state) {
  try {
    std::error_code kept;
    std::filesystem::permissions(state.hidden, state.kept_permissions, kept);
  } catch (...) {  // the new file's own permissions, then
  }
  if (std::rename(state.hidden.c_str(), state.name.c_str()) == 0) {
    state.hidden.clear();
    return {};
  }
  const std::error_code error = last_errno_or_io();
  if (!copy_file_contents(state.hidden.c_str(), state.name.c_str())) {
    if (std::FILE* emptied = std::fopen(state.name.c_str(), "wb")) std::fclose(emptied);
    return error;
  }
  std::remove(state.hidden.c_str());
  state.hidden.clear();
  return {};
}

}  // namespace

void OutputStateDeleter::operator()(OutputState* state) const noexcept {
  if (state->stream != nullptr) {
    if (!state->borrowed_stream) std::fclose(state->stream);
    discard(*state);
  }
  delete state;
}

}  // namespace sphgrid::detail

namespace sphgrid {

// Nothing here waits for another run: wait_notice is never written.
std::error_code open_output_file(const char* path, OutputFile& output, const char*) noexcept {
  if (output.state && output.state->stream != nullptr) return make_error_code(errc::already_begun);
  output.state.reset();
  if (path == nullptr) return make_error_code(errc::null_argument);
  std::unique_ptr<detail::OutputState, detail::OutputStateDeleter> state(new (std::nothrow) detail::OutputState);
  if (!state) return std::make_error_code(std::errc::not_enough_memory);
  if (std::FILE* standard = detail::standard_stream_named(path)) {
    state->stream = standard;
    state->borrowed_stream = true;
    state->method = OutputMethod::direct;
    output.state = std::move(state);
    return {};
  }
  try {
    state->name = path;
  } catch (...) {
    return std::make_error_code(std::errc::not_enough_memory);
  }
  state->method = OutputMethod::in_place;
  std::error_code error;
  try {
    error = detail::open_stream(*state, path);
  } catch (...) {  // a name beside that cannot be made: nothing was created
    error = std::make_error_code(std::errc::not_enough_memory);
  }
  if (error) return error;
  output.state = std::move(state);
  return {};
}

std::error_code commit_output_file(OutputFile& output) noexcept {
  if (!output.state || output.state->stream == nullptr) {
    output.state.reset();
    return make_error_code(errc::not_started);
  }
  detail::OutputState& state = *output.state;
  errno = 0;
  const int result = state.borrowed_stream ? std::fflush(state.stream) : std::fclose(state.stream);
  std::error_code error = result == 0 ? std::error_code{} : detail::errno_code(EIO);
  state.stream = nullptr;
  if (!error && !state.hidden.empty()) error = detail::put_in_place(state);
  if (error) detail::discard(state);
  output.state.reset();
  return error;
}

void hold_interrupts() noexcept {}

void release_interrupts() noexcept {}

void install_interrupt_cleanup() noexcept {
#ifdef SIGXFSZ
  // A file-size limit then fails the write instead of ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
}

}  // namespace sphgrid
