// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The wording of every failure, shared by the tool and the bindings, one
// line each whatever the path or argument holds.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "gridfile/messages.h"
#include "sphgrid/gridfile/gridfile.h"

namespace sphgrid {

using detail::quoted_for_message;

namespace {

void append_hex_byte(unsigned char byte, std::string& shown) {
  char hex[5];
  std::snprintf(hex, sizeof hex, "\\x%02X", byte);
  shown += hex;
}

void append_code_point_escape(char32_t code_point, std::string& shown) {
  char hex[11];
  std::snprintf(hex, sizeof hex, code_point > 0xFFFF ? "\\U%08X" : "\\u%04X", static_cast<unsigned>(code_point));
  shown += hex;
}

void append_ascii(char c, std::string& shown) {
  if (c == '\\') {
    shown += "\\\\";
  } else if (c == '\t') {
    shown += "\\t";
  } else if (c == '\n') {
    shown += "\\n";
  } else if (c == '\r') {
    shown += "\\r";
  } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
    append_hex_byte(static_cast<unsigned char>(c), shown);
  } else {
    shown += c;
  }
}

// C1 controls, the line and paragraph separators (which end a line for
// some readers of logs), the marks and embeddings that reorder a terminal
// line, and the characters that print as nothing: the zero-width space,
// the byte order mark, the deprecated format controls U+206A..U+206F and
// the tag characters, any of which could hide text inside a message.
bool is_hidden_control(char32_t c) {
  return (c >= 0x80 && c <= 0x9F) || c == 0x061C || c == 0x200B || c == 0x200E || c == 0x200F ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x206F) || c == 0xFEFF || (c >= 0xE0000 && c <= 0xE007F);
}

// Length of the well-formed UTF-8 sequence at text (its code point in
// *decoded), or 0: no overlong forms, no surrogates, nothing past U+10FFFF.
std::size_t utf8_sequence(const unsigned char* text, char32_t* decoded) {
  const unsigned char lead = text[0];
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  char32_t code_point = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = text[i];
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return 0;
    code_point = (code_point << 6) | (next & 0x3F);
  }
  *decoded = code_point;
  return length;
}

// Printable UTF-8 as it is; hidden controls as \uXXXX, other bytes as \xHH.
std::size_t append_non_ascii(const unsigned char* text, std::string& shown) {
  char32_t code_point = 0;
  const std::size_t length = utf8_sequence(text, &code_point);
  if (length == 0) {
    append_hex_byte(text[0], shown);
    return 1;
  }
  if (is_hidden_control(code_point)) {
    append_code_point_escape(code_point, shown);
  } else {
    shown.append(reinterpret_cast<const char*>(text), length);
  }
  return length;
}

// Memory the writer could not have is reported as a failure to write; a
// call refused before any of it, as a failure to save.
const char* save_step_verb(SaveStep step) {
  switch (step) {
    case SaveStep::open: return "cannot open ";
    case SaveStep::check: return "cannot save ";
    case SaveStep::done:
    case SaveStep::allocate:
    case SaveStep::write: break;
  }
  return "cannot write ";
}

// A byte as the messages show it, quoted; the end of the file in words.
std::string shown_byte(int byte, const char* at_end) {
  if (byte == kVerifyEndOfFile) return at_end;
  if (byte == 0) return "\"\\x00\"";
  const char text[2] = {static_cast<char>(byte), 0};
  return '"' + escaped_for_message(text) + '"';
}

std::string difference_text(const VerifyResult& result) {
  std::string text = "line " + std::to_string(result.line) + ", column " + std::to_string(result.column) + ": ";
  text += result.N < 0 ? std::string("not a grid file's header")
                       : "not the grid file for N = " + std::to_string(result.N);
  text += ": expected ";
  text += result.expected == kVerifySideDigits ? std::string("N, an even number of rows from 0 to 46340")
                                               : shown_byte(result.expected, "the end of the file");
  return text + ", found " + shown_byte(result.found, "the end of the file");
}

}  // namespace

std::string escaped_for_message(const char* text) noexcept {
  std::string shown;
  if (text == nullptr) return shown;
  try {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    for (std::size_t at = 0; bytes[at] != 0;) {
      const unsigned char byte = bytes[at];
      if (byte >= 0x80) {
        at += append_non_ascii(bytes + at, shown);
      } else {
        append_ascii(static_cast<char>(byte), shown);
        ++at;
      }
    }
  } catch (...) {
    return {};
  }
  return shown;
}

std::string grid_parameter_message(const char* text) noexcept {
  const std::string shown = quoted_for_message(text);
  if (shown.empty()) return {};
  try {
    return make_error_code(errc::grid_parameter_out_of_range).message() + ", not " + shown;
  } catch (...) {
    return {};
  }
}

std::string save_failure_message(const SaveResult& result, const char* path) noexcept {
  if (!result.error) return {};
  const std::string shown = quoted_for_message(path);
  if (shown.empty()) return {};
  try {
    return save_step_verb(result.step) + shown + ": " + result.error.message();
  } catch (...) {
    return {};
  }
}

std::string read_failure_message(const ReadResult& result, const char* path) noexcept {
  if (!result.error) return {};
  try {
    if (result.line == 0) {
      const std::string shown = quoted_for_message(path);
      if (shown.empty()) return {};
      const std::string reason = result.expected.empty() ? result.error.message() : result.expected;
      return "cannot read " + shown + ": " + reason;
    }
    const std::string shown = path != nullptr ? escaped_for_message(path) : std::string("(null)");
    if (shown.empty() && path[0] != 0) return {};
    return shown + ": line " + std::to_string(result.line) + ": expected " + result.expected;
  } catch (const std::bad_alloc&) {
    return {};
  }
}

std::string verify_message(const VerifyResult& result, const char* path) noexcept {
  try {
    if (result.error) {
      const std::string shown = quoted_for_message(path);
      if (shown.empty()) return {};
      return "cannot verify " + shown + ": " + result.error.message();
    }
    std::string text;
    if (path != nullptr) {
      text = escaped_for_message(path);
      if (text.empty() && path[0] != 0) return {};
      text += ": ";
    }
    if (result.matches) return text + "the grid file for N = " + std::to_string(result.N) + ", byte for byte";
    return text + difference_text(result);
  } catch (...) {
    return {};
  }
}

namespace detail {

std::string quoted_for_message(const char* text) noexcept {
  try {
    if (text == nullptr) return "(null)";
    const std::string shown = escaped_for_message(text);
    // An empty escape of a non-empty text means its memory could not be had.
    if (shown.empty() && text[0] != 0) return {};
    return '"' + shown + '"';
  } catch (...) {
    return {};
  }
}

std::string save_wait_notice(const char* path) noexcept {
  const std::string shown = quoted_for_message(path);
  if (shown.empty()) return {};
  try {
    return "sphgrid: waiting for another run on " + shown + "\n";
  } catch (...) {
    return {};
  }
}

}  // namespace detail

}  // namespace sphgrid
