// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Whether a file renamed over the target (or onto a new name) can succeed,
// decided before anything is created, by the rules the kernel applies to
// the rename: the directory's write permission, its append-only and
// immutable attributes, a sticky directory's owners and the capability
// over the file's owner in this user namespace, and mount points; and by
// whether the new file can keep the old one's owner.
// Internal to replace.
#pragma once

#include <system_error>

#include "target.h"

namespace sphgrid::detail {

enum class Method { replace, in_place };

struct MethodChoice {
  Method method = Method::replace;
  int write_fd = -1;      // the target open for writing, where asking the kernel opened it
  std::error_code error;  // the target may not be written at all
};

// For an existing regular file with a known directory. The refusals are
// those a shell's `> PATH` would meet, with the same errors.
[[nodiscard]] MethodChoice choose_method_for_file(const char* path, const Target& target);

// For a new file: in place (created under its own name) only in an
// append-only directory, where nothing can be renamed or removed.
[[nodiscard]] Method choose_method_for_new_file(const Target& target);

}  // namespace sphgrid::detail
