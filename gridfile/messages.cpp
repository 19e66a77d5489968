// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The wording of every failure, shared by the tool and the bindings, one
// line each whatever the path or argument holds.
#include <cstdio>
#include <cstring>

#include "sphgrid/gridfile/gridfile.h"

namespace sphgrid {

std::string escaped_for_message(const char* text) {
  std::string shown;
  for (const char* c = text; *c != '\0'; ++c) {
    const auto byte = static_cast<unsigned char>(*c);
    if (byte == '\\') {
      shown += "\\\\";
    } else if (byte == '\t') {
      shown += "\\t";
    } else if (byte == '\n') {
      shown += "\\n";
    } else if (byte == '\r') {
      shown += "\\r";
    } else if (byte < 0x20 || byte == 0x7F) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      shown += hex;
    } else {
      shown += *c;
    }
  }
  return shown;
}

std::string grid_parameter_message(const char* text) {
  return "B must be an integer from 0 to " + std::to_string(kMaxGridParameter) + ", not \"" +
         escaped_for_message(text) + "\"";
}

std::string save_failure_message(const SaveOutcome& outcome, const char* path) {
  if (outcome.step == SaveStep::done) return {};
  const char* verb = outcome.step == SaveStep::open ? "cannot open \"" : "cannot write \"";
  return verb + escaped_for_message(path) + "\": " + std::strerror(outcome.error);
}

}  // namespace sphgrid
