// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Safe output to a path: the path holds either what it held before or the
// whole new file, whatever stops the run.
//
// A regular file (or a path with nothing there yet) is written into a new
// file in the target's directory and renamed over the target once it is
// whole. Where the rename could not succeed (its directory refuses new
// files or is append-only, a sticky directory would refuse the rename, the
// file is a mount point), which is decided before anything is created, it
// is written in place under an exclusive lock, failing at once
// (errc::file_locked) where another program holds a lock on it. Other outputs
// (devices, pipes, FIFOs) are written directly, and a path that is the
// file of standard output (/dev/stdout however spelled) or of /dev/fd/N
// writes through that inherited descriptor at its offset. The path is
// resolved and checked as a shell redirection would be, so the kernel's
// permission checks and link protections apply.
//
// Usage:
//   sphgrid::OutputFile output;
//   if (std::error_code error = sphgrid::open_output_file(path, output)) ...;
//   ... write through sphgrid::output_stream(output) ...
//   if (std::error_code error = sphgrid::commit_output_file(output)) ...;
// An OutputFile that is destroyed before it is committed is discarded: the
// old file stays and nothing is left beside it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <system_error>

namespace sphgrid {

namespace detail {
struct OutputState;
struct OutputStateDeleter {
  void operator()(OutputState* state) const noexcept;  // discards what was not committed
};
}  // namespace detail

// How an open OutputFile reaches its path.
enum class OutputMethod {
  none,      // nothing is open
  replace,   // a new file beside the target, renamed over it on commit
  in_place,  // the target itself, truncated and written under a lock
  direct,    // not a regular file, or an inherited descriptor: written as it is
};

// Move-only; the destructor discards an output that was not committed.
struct OutputFile {
  std::unique_ptr<detail::OutputState, detail::OutputStateDeleter> state;
};

// Opens path for writing. Nothing at the path changes until commit, except
// for in-place and direct outputs, which are written as the stream is.
// On failure output is left empty and the error is the system's reason
// (errc::null_argument for a null path, not_enough_memory when an
// allocation fails). An output already open is errc::already_begun and
// left as it is: commit or drop it first. Nothing escapes this call or the
// others here.
//
// A file written in place that another run of this library is writing is
// waited for; wait_notice, when not null, is written to standard error
// once the wait has lasted a second. A file this process is writing in
// place already fails at once with std::errc::resource_deadlock_would_occur.
[[nodiscard]] std::error_code open_output_file(const char* path, OutputFile& output) noexcept;
[[nodiscard]] std::error_code open_output_file(const char* path, OutputFile& output, const char* wait_notice) noexcept;

// The unbuffered stream to write through; null when nothing is open. It
// belongs to the output, which closes it on commit or discard; a caller
// that closes it itself (std::fclose) may still commit, and owns the
// result of its own close.
std::FILE* output_stream(const OutputFile& output) noexcept;

OutputMethod output_method(const OutputFile& output) noexcept;

// Gives the file about to be written the blocks for its whole length of
// bytes before anything is written, where the file system can: a
// replacement, a new file and a file written in place get them without
// their size changing (the size grows as they are written); other outputs
// are left alone. Returns the system's reason when the disk or a limit
// cannot hold the file (the writes would then fail with it too); where this
// is not supported, nothing is done and no error is returned. A replacement
// sized ahead over an existing file starts its writeback at the commit, as
// ext4 does for one that is not (and as it is written: note_output_written).
// An output with nothing open gives errc::not_started.
[[nodiscard]] std::error_code reserve_output_size(OutputFile& output, std::uint64_t bytes) noexcept;

// Tells the output that the first written bytes of its file are in the
// stream. A replacement sized ahead over an existing file then starts the
// writeback of each further 16 MiB as it comes (never past what the file
// holds), so that the disk writes while the rest is made; the commit starts
// it for the whole file whatever was noted. Other outputs, and a count not
// past the last, are ignored.
void note_output_written(OutputFile& output, std::uint64_t written) noexcept;

// Closes the written file and puts it in place. On failure it is discarded
// as the destructor would. output is empty afterwards either way. An
// output with nothing open gives errc::not_started.
[[nodiscard]] std::error_code commit_output_file(OutputFile& output) noexcept;

// For programs (not libraries): on every signal whose default action ends
// the process and that another process, a timer or a limit sends (the
// signals of a crash are not caught; sphgrid(1) lists both), removes what
// the saves in progress created, for up to 64 outputs open at once (empties
// a file written in place), and ends the process by the same signal; it
// ignores SIGXFSZ so that a file-size limit is a write error. Signals that
// were ignored when the process started stay ignored.
void install_interrupt_cleanup() noexcept;

// For programs: hold_interrupts blocks, in the calling thread, the signals
// install_interrupt_cleanup catches, and release_interrupts unblocks them.
// A program that holds them around its last commit and exits with them
// still held once it succeeded makes a completed rename a completed run;
// one that failed releases them, and a signal that came meanwhile then
// ends it. Where signals cannot be blocked, both do nothing.
void hold_interrupts() noexcept;
void release_interrupts() noexcept;

}  // namespace sphgrid
