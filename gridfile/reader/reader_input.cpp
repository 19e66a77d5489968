// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The reader's input: bytes its caller puts into the reader's block between
// steps, or, for a reader of a path, read(2) into the same place. Either way
// the parser sees one block and asks for more only when the next line may
// not be whole in it.
#include "reader_input.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>

#include "reader_lines.h"

namespace sphgrid {

using detail::ReaderState;

ReadResult make_reader_state(GridFileReader& reader, std::uint64_t size) noexcept {
  reader.state.reset();
  std::unique_ptr<ReaderState, detail::ReaderStateDeleter> state(new (std::nothrow) ReaderState);
  if (state == nullptr) return system_failure(ENOMEM);
  state->buffer.reset(static_cast<char*>(std::malloc(kReadBlock)));
  if (state->buffer == nullptr) return system_failure(ENOMEM);
  state->size = size;
  state->size_backed = true;
  reader.state = std::move(state);
  return {};
}

char* input_room(ReaderState& state, std::size_t* room) noexcept {
  // The unparsed text, less than a line when the reader wants input, moves
  // to the block's start so that the new bytes follow it.
  char* buffer = state.buffer.get();
  if (state.start != 0) {
    std::memmove(buffer, buffer + state.start, state.end - state.start);
    state.end -= state.start;
    state.start = 0;
  }
  *room = kReadBlock - state.end;
  return buffer + state.end;
}

void input_added(ReaderState& state, std::size_t count, bool end_of_input) noexcept {
  state.end += count;
  state.at_end_of_input = state.at_end_of_input || end_of_input;
  state.wants_input = false;
}

ReadResult read_input(ReaderState& state) noexcept {
  std::size_t room = 0;
  char* into = input_room(state, &room);
  const ssize_t got = read(state.descriptor, into, room);
  if (got < 0) return system_failure(errno);
  input_added(state, static_cast<std::size_t>(got), got == 0);
  return {};
}

ReadResult begin_grid_file_reader_fed(GridFileReader& reader, std::uint64_t size) noexcept {
  ReadResult made = make_reader_state(reader, size);
  if (!made.error) reader.state->wants_input = true;  // its block is empty
  return made;
}

char* grid_file_input(GridFileReader& reader, std::size_t* room) noexcept {
  if (room == nullptr) return nullptr;
  *room = 0;
  if (!reader.state || reader.state->descriptor >= 0 || reader.state->at_end_of_input) return nullptr;
  return input_room(*reader.state, room);
}

std::error_code grid_file_input_added(GridFileReader& reader, std::size_t count, bool end_of_input) noexcept {
  if (!reader.state) return make_error_code(errc::not_started);
  ReaderState& state = *reader.state;
  if (state.descriptor >= 0 || state.at_end_of_input || count > kReadBlock - state.end) {
    return make_error_code(errc::input_not_taken);
  }
  input_added(state, count, end_of_input);
  return {};
}

bool grid_file_wants_input(const GridFileReader& reader) noexcept {
  return reader.state && reader.state->descriptor < 0 && reader.state->wants_input;
}

}  // namespace sphgrid
