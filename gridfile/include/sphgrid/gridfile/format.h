// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The grid file's number format and the escaping its messages use.
#pragma once

#include <string>

namespace sphgrid {

// Longest "%f" text of a double: sign, 309 integer digits, point, 6 decimals.
inline constexpr int kFixed6MaxLength = 317;

// Writes value exactly as printf("%f") does in the C locale, whatever the
// current locale, and returns the end of the text (no terminator is written).
// out must have room for kFixed6MaxLength characters.
char* append_fixed6(char* out, double value) noexcept;

// text on one line and as it will look: a backslash as \\, tab, line feed
// and carriage return as \t, \n and \r, other control characters and bytes
// that are not well-formed UTF-8 as \xHH, C1 controls and the bidirectional
// marks and embeddings as \uXXXX. Printable UTF-8 stays as it is. Empty for
// a null text, or when the memory for the text cannot be had.
[[nodiscard]] std::string escaped_for_message(const char* text) noexcept;

}  // namespace sphgrid
