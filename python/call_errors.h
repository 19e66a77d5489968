// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// How the bindings turn the libraries' error values and a pending signal
// into Python exceptions, and run a stepped call to its end.
#pragma once

#include <string>
#include <system_error>

#include <pybind11/pybind11.h>

namespace sphgrid_python {

[[noreturn]] inline void raise_memory_error() {
  PyErr_NoMemory();
  throw pybind11::error_already_set();
}

// KeyboardInterrupt (or a handler's exception) once a signal is pending.
inline void check_signals() {
  if (PyErr_CheckSignals() != 0) throw pybind11::error_already_set();
}

// MemoryError for not_enough_memory, ValueError "what: message" for any
// other error; nothing for none.
inline void raise_for(const std::error_code& error, const char* what = "sphgrid transform") {
  if (!error) return;
  if (error == std::errc::not_enough_memory) raise_memory_error();
  throw pybind11::value_error(std::string(what) + ": " + error.message());
}

// Runs a begun call to its end a step at a time, without the GIL during
// each step and with signals heard between them.
template <class Call, class Done, class Step>
void run_steps(Call& call, std::error_code error, Done done, Step step) {
  while (!error && !done(call)) {
    {
      pybind11::gil_scoped_release unlocked;
      error = step(call);
    }
    check_signals();
  }
  raise_for(error);
}

}  // namespace sphgrid_python
