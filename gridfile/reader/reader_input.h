// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The reader's input, shared by the fed reader and the reader of a path:
// a fresh state with its block, the room for new bytes, and read(2).
#pragma once

#include <cstddef>
#include <cstdint>

#include "reader_state.h"

namespace sphgrid {

// A new state in reader, with its block, for an input of size bytes (0
// when not known); not_enough_memory leaves reader empty.
[[nodiscard]] ReadResult make_reader_state(GridFileReader& reader, std::uint64_t size) noexcept;

// Where the next bytes go, after the unparsed text; *room of them fit.
[[nodiscard]] char* input_room(detail::ReaderState& state, std::size_t* room) noexcept;

// count bytes were put at input_room's address; end_of_input when no more follow.
void input_added(detail::ReaderState& state, std::size_t count, bool end_of_input) noexcept;

// One read(2) of state.descriptor into the room; its errno on failure
// (EINTR included: the state is unchanged and the read may be tried again).
[[nodiscard]] ReadResult read_input(detail::ReaderState& state) noexcept;

}  // namespace sphgrid
