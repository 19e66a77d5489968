// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The verification: the header's N decides the grid, whose file the writer
// regenerates a step at a time into memory (its own blocks, not a second
// writer), and the file's bytes are compared with it as they arrive. Lines
// are counted on the way, a word at a time, so that the first difference
// is told by its line and column.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <unistd.h>

#include "gridfile/writer/column_magnitudes.h"
#include "gridfile/writer/writer_scratch.h"
#include "grid/errno_code.h"
#include "sphgrid/gridfile/gridfile.h"

namespace sphgrid {

namespace detail {

// The first two lines of the longest header: "1\n46340\n".
inline constexpr std::size_t kLongestHeader = 8;
inline constexpr std::int32_t kMaxSide = 2 * kMaxGridParameter;

struct VerifierState {
  GridFileWriter writer;  // the tool's file for N, once the header names it
  HeldPieces held;        // the writer's last step's bytes
  std::size_t held_at = 0;  // of which this many are compared
  char header[kLongestHeader] = {};
  std::size_t header_size = 0;  // header bytes taken while N is not known
  std::int32_t side = 0;        // line 2's digits so far
  VerifyResult result;          // N, and the first difference once settled
  bool settled = false;
  std::uint64_t offset = 0;      // bytes compared and equal
  std::uint64_t line = 1;        // the line of the next byte
  std::uint64_t line_start = 0;  // its first byte's offset
};

void VerifierStateDeleter::operator()(VerifierState* state) const noexcept { delete state; }

}  // namespace detail

namespace {

using detail::VerifierState;

// Line feeds in size bytes at text: a word at a time, each byte's match a
// 0 or 1 added into per-byte counters that are summed before they can pass
// 255.
std::uint64_t count_line_feeds(const char* text, std::size_t size) noexcept {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
  std::uint64_t total = 0;
  std::size_t k = 0;
  while (size - k >= 8) {
    const std::size_t words = std::min<std::size_t>((size - k) / 8, 255);
    std::uint64_t counts = 0;
    for (std::size_t w = 0; w < words; ++w, k += 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, text + k, 8);
      const std::uint64_t x = word ^ (kOnes * '\n');  // 0 in each line feed's byte
      // Exactly the zero bytes get their top bit: no carry crosses a byte.
      const std::uint64_t zero = ~(((x & kLow7) + kLow7) | x | kLow7);
      counts += zero >> 7;
    }
    total += (counts * kOnes) >> 56;
  }
  for (; k < size; ++k) total += text[k] == '\n' ? 1u : 0u;
  return total;
}

// Counts the lines of size equal bytes at text, the file's from offset on.
void pass_over(VerifierState& state, const char* text, std::size_t size) noexcept {
  state.line += count_line_feeds(text, size);
  for (std::size_t k = size; k > 0; --k) {
    if (text[k - 1] == '\n') {
      state.line_start = state.offset + k;
      break;
    }
  }
  state.offset += size;
}

void settle(VerifierState& state, int expected, int found) noexcept {
  state.settled = true;
  state.result.offset = state.offset;
  state.result.line = state.line;
  state.result.column = state.offset - state.line_start + 1;
  state.result.expected = expected;
  state.result.found = found;
}

// Bytes from the start that a and b share, of size.
std::size_t common_prefix(const char* a, const char* b, std::size_t size) noexcept {
  constexpr std::size_t kPiece = 4096;
  std::size_t k = 0;
  while (size - k >= kPiece && std::memcmp(a + k, b + k, kPiece) == 0) k += kPiece;
  while (k < size && a[k] == b[k]) ++k;
  return k;
}

// Compares data with the tool's bytes, stepping the writer when they run out.
std::error_code compare(VerifierState& state, const char* data, std::size_t size) noexcept {
  while (size > 0 && !state.settled) {
    if (state.held_at == state.held.size) {
      if (grid_file_writer_done(state.writer)) {
        settle(state, kVerifyEndOfFile, static_cast<unsigned char>(*data));
        break;
      }
      state.held.size = 0;
      state.held_at = 0;
      Progress progress;
      if (const std::error_code error = grid_file_writer_step(state.writer, progress)) return error;
      continue;
    }
    const std::size_t count = std::min(size, state.held.size - state.held_at);
    const char* expected = state.held.bytes.get() + state.held_at;
    const std::size_t same = common_prefix(expected, data, count);
    pass_over(state, expected, same);
    if (same < count) {
      settle(state, static_cast<unsigned char>(expected[same]), static_cast<unsigned char>(data[same]));
      break;
    }
    state.held_at += count;
    data += count;
    size -= count;
  }
  return {};
}

// Whether line 2's digits so far, now value, can still begin an N the tool
// writes: an even number from 0 to kMaxSide without leading zeros.
bool side_can_be(std::int32_t value) noexcept {
  return value <= detail::kMaxSide && (value % 2 == 0 || (value != 0 && value <= detail::kMaxSide / 10));
}

// The writer for the header's N, and the header's bytes compared with it
// from the file's start.
std::error_code start_writer(VerifierState& state) noexcept {
  const SamplingGrid grid = make_sampling_grid(state.side / 2);
  state.held.capacity = static_cast<std::size_t>(std::min<std::uint64_t>(detail::kHeldCapacity, grid_file_size(grid)));
  state.held.bytes.reset(static_cast<char*>(std::malloc(std::max<std::size_t>(state.held.capacity, 1))));
  if (state.held.bytes == nullptr) return std::make_error_code(std::errc::not_enough_memory);
  if (const std::error_code error = detail::prepare_grid_file_writer(state.writer, grid, nullptr)) {
    return error;
  }
  Progress progress;
  detail::start_grid_file_in_memory(state.writer, state.held, progress);
  state.result.N = state.side;
  state.offset = 0;
  state.line = 1;
  state.line_start = 0;
  return compare(state, state.header, state.header_size);
}

// One byte of the header while N is not known; the writer starts once line
// 2 ends with an N the tool writes. Until then the bytes are checked here
// and counted, so that a difference in the header has its place too.
std::error_code take_header_byte(VerifierState& state, char c) noexcept {
  const std::size_t at = state.header_size;
  bool good = false;
  if (at < 2) {
    good = c == "1\n"[at];
  } else if (c == '\n') {
    good = at > 2 && state.side % 2 == 0;
  } else if (c >= '0' && c <= '9' && !(at == 3 && state.header[2] == '0')) {
    const std::int32_t value = state.side * 10 + (c - '0');
    good = side_can_be(value);
    if (good) state.side = value;
  }
  if (!good) {
    settle(state, at < 2 ? "1\n"[at] : kVerifySideDigits, static_cast<unsigned char>(c));
    return {};
  }
  state.header[at] = c;
  state.header_size = at + 1;
  pass_over(state, &c, 1);
  if (at < 2 || c != '\n') return {};
  return start_writer(state);
}

// An error ends the verification: finish_verify gives it too.
std::error_code failed(VerifierState& state, std::error_code error) noexcept {
  state.settled = true;
  state.result.error = error;
  return error;
}

}  // namespace

std::error_code begin_verify(GridFileVerifier& verifier) noexcept {
  if (verifier.state) return errc::already_begun;
  verifier.state.reset(new (std::nothrow) VerifierState);
  if (!verifier.state) return std::make_error_code(std::errc::not_enough_memory);
  return {};
}

std::error_code verify_bytes(GridFileVerifier& verifier, const char* data, std::size_t size) noexcept {
  if (!verifier.state) return errc::not_started;
  if (data == nullptr && size != 0) return errc::null_argument;
  VerifierState& state = *verifier.state;
  while (size > 0 && !state.settled && state.result.N < 0) {
    if (const std::error_code error = take_header_byte(state, *data)) return failed(state, error);
    ++data;
    --size;
  }
  if (const std::error_code error = compare(state, data, size)) return failed(state, error);
  return {};
}

bool verify_settled(const GridFileVerifier& verifier) noexcept { return verifier.state && verifier.state->settled; }

VerifyResult finish_verify(GridFileVerifier& verifier) noexcept {
  if (!verifier.state) return VerifyResult{make_error_code(errc::not_started)};
  VerifierState& state = *verifier.state;
  if (!state.settled) {
    if (state.result.N < 0) {
      // The file ended inside the header.
      const std::size_t at = state.header_size;
      settle(state, at < 2 ? "1\n"[at] : kVerifySideDigits, kVerifyEndOfFile);
    } else {
      if (state.held_at == state.held.size && !grid_file_writer_done(state.writer)) {
        state.held.size = 0;
        state.held_at = 0;
        Progress progress;
        if (const std::error_code error = grid_file_writer_step(state.writer, progress)) {
          verifier.state.reset();
          return VerifyResult{error};
        }
      }
      if (state.held_at < state.held.size) {
        settle(state, static_cast<unsigned char>(state.held.bytes[state.held_at]), kVerifyEndOfFile);
      } else {
        state.result.matches = true;
        state.result.offset = state.offset;
      }
    }
  }
  const VerifyResult result = state.result;
  verifier.state.reset();
  return result;
}

VerifyResult verify_grid_file(const char* data, std::size_t size) noexcept {
  GridFileVerifier verifier;
  if (const std::error_code error = begin_verify(verifier)) return VerifyResult{error};
  if (const std::error_code error = verify_bytes(verifier, data, size)) return VerifyResult{error};
  return finish_verify(verifier);
}

VerifyResult verify_grid_file(std::FILE* stream) noexcept {
  if (stream == nullptr) return VerifyResult{make_error_code(errc::null_argument)};
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  std::unique_ptr<char[], FreeDeleter> buffer(static_cast<char*>(std::malloc(kPiece)));
  GridFileVerifier verifier;
  if (buffer == nullptr) return VerifyResult{std::make_error_code(std::errc::not_enough_memory)};
  if (const std::error_code error = begin_verify(verifier)) return VerifyResult{error};
  while (!verify_settled(verifier)) {
    errno = 0;
    const std::size_t got = std::fread(buffer.get(), 1, kPiece, stream);
    if (got == 0 && std::ferror(stream)) return VerifyResult{detail::last_errno_or_io()};
    if (got == 0) break;
    if (const std::error_code error = verify_bytes(verifier, buffer.get(), got)) return VerifyResult{error};
  }
  return finish_verify(verifier);
}

// By read(2), which returns what a pipe has so far: a difference is told as
// soon as its byte arrives, never after waiting for a whole piece.
VerifyResult verify_grid_file(const char* path) noexcept {
  if (path == nullptr) return VerifyResult{make_error_code(errc::null_argument)};
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  std::unique_ptr<char[], FreeDeleter> buffer(static_cast<char*>(std::malloc(kPiece)));
  if (buffer == nullptr) return VerifyResult{std::make_error_code(std::errc::not_enough_memory)};
  const int descriptor = open(path, O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return VerifyResult{detail::last_errno_code()};
  GridFileVerifier verifier;
  VerifyResult result;
  if (const std::error_code error = begin_verify(verifier)) result = VerifyResult{error};
  while (!result.error && !verify_settled(verifier)) {
    const ssize_t got = read(descriptor, buffer.get(), kPiece);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) result = VerifyResult{detail::last_errno_code()};
    if (got <= 0) break;
    if (const std::error_code error = verify_bytes(verifier, buffer.get(), static_cast<std::size_t>(got))) {
      result = VerifyResult{error};
    }
  }
  if (!result.error) result = finish_verify(verifier);
  close(descriptor);
  return result;
}

}  // namespace sphgrid
