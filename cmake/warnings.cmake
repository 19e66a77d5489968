# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The sphgrid developers
# The project's warnings, as errors with SPHGRID_WERROR, for its own targets.
function(sphgrid_warnings)
  foreach(target IN LISTS ARGN)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
                           $<$<BOOL:${SPHGRID_WERROR}>:-Werror>)
  endforeach()
endfunction()
