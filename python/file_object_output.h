// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Bytes into a Python binary file object through its write, with the GIL
// held, as the standard library's buffered writers hand them on.
#pragma once

#include <cstdint>

#include <pybind11/pybind11.h>

namespace sphgrid_python {

// Calls write(data) until all of data is taken, passing the rest after a
// short write; taken counts the bytes the file object took. The object's
// own exceptions come through at once (write is not called again). None is
// all of data taken when none_takes_all (what shutil.copyfileobj assumes
// of a sink), and otherwise (a raw stream: non-blocking and full) a
// BlockingIOError, whose characters_written is taken; a count that is not
// an integer is a TypeError, one outside 1..the bytes passed an OSError, as
// io's writers say.
void write_to_file_object(const pybind11::object& write, const pybind11::bytes& data, bool none_takes_all,
                          std::uint64_t& taken);

}  // namespace sphgrid_python
