// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Whether a file is, byte for byte, the grid file the tool writes for the N
// its header names: the writer's own bytes regenerated and compared as the
// file is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>

namespace sphgrid {

// What VerifyResult::expected and found hold where no byte stands.
inline constexpr int kVerifyEndOfFile = -1;  // the file ends there (or the tool's file would)
inline constexpr int kVerifySideDigits = -2;  // expected: line 2 naming an N the tool writes

// The answer of a verification. error is the system's errno for a file that
// cannot be opened or read, not_enough_memory, null_argument, or
// not_started for a verifier not begun; the other fields mean something
// only without an error.
struct [[nodiscard]] VerifyResult {
  std::error_code error;
  bool matches = false;     // the file is exactly the tool's for N
  std::int32_t N = -1;      // the side its header names; -1 when it names none the tool writes
  std::uint64_t offset = 0; // bytes before the first difference; the file's size when it matches
  std::uint64_t line = 0;   // the first difference's line and column, from 1; 0 when it matches
  std::uint64_t column = 0;
  int expected = kVerifyEndOfFile;  // the tool's byte there, or kVerifyEndOfFile, or kVerifySideDigits
  int found = kVerifyEndOfFile;     // the file's byte there, or kVerifyEndOfFile
};

namespace detail {
struct VerifierState;
struct VerifierStateDeleter {
  void operator()(VerifierState* state) const noexcept;
};
}  // namespace detail

// A verification fed the file's bytes in order, in pieces of any size.
// Move-only; it frees what it holds when it goes. A loop:
//   begin_verify(verifier);
//   while (!verify_settled(verifier) && (got = fill(buffer, size)) > 0) verify_bytes(verifier, buffer, got);
//   result = finish_verify(verifier);
struct GridFileVerifier {
  std::unique_ptr<detail::VerifierState, detail::VerifierStateDeleter> state;
};

// A fresh verification, with the few MiB it needs; not_enough_memory or
// already_begun (the verifier left as it was).
[[nodiscard]] std::error_code begin_verify(GridFileVerifier& verifier) noexcept;

// The next size bytes of the file. Bytes after the first difference are
// not looked at. not_started for a verifier not begun, not_enough_memory.
[[nodiscard]] std::error_code verify_bytes(GridFileVerifier& verifier, const char* data, std::size_t size) noexcept;

// True once a difference is found: no further byte can change the answer.
[[nodiscard]] bool verify_settled(const GridFileVerifier& verifier) noexcept;

// The file has ended: the answer. The verifier is empty afterwards.
[[nodiscard]] VerifyResult finish_verify(GridFileVerifier& verifier) noexcept;

// The whole verification in one call: of the file at path, of stream from
// its position to its end (left open), of size bytes at data.
[[nodiscard]] VerifyResult verify_grid_file(const char* path) noexcept;
[[nodiscard]] VerifyResult verify_grid_file(std::FILE* stream) noexcept;
[[nodiscard]] VerifyResult verify_grid_file(const char* data, std::size_t size) noexcept;

// "PATH: the grid file for N = 8, byte for byte", or
// "PATH: line L, column C: not the grid file for N = 8: expected "x", found "y""
// (or "cannot read \"PATH\": REASON"); PATH escaped, a null one leaves the
// "PATH: " out. Empty when the memory for the text cannot be had.
[[nodiscard]] std::string verify_message(const VerifyResult& result, const char* path) noexcept;

}  // namespace sphgrid
