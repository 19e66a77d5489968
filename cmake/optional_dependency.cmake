# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The sphgrid developers
# Leaves the calling folder out of the build when what it needs is missing:
# a warning for a user, an error in CI, which must never skip it quietly.
# A macro, so that its return() ends the caller's folder.
macro(sphgrid_skip_folder_without found what package)
  if(NOT ${found})
    if("$ENV{CI}" STREQUAL "true")
      message(FATAL_ERROR "${what} not found: install ${package}")
    endif()
    message(WARNING "${what} not found (install ${package}): ${CMAKE_CURRENT_SOURCE_DIR} is not built")
    return()
  endif()
endmacro()
