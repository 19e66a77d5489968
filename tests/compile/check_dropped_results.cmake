# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The sphgrid developers
cmake_minimum_required(VERSION 3.25)
# cmake -DCOMPILER=... -DSOURCE=... -DINCLUDES=dir;dir -P check_dropped_results.cmake
# Compiles SOURCE once, as C++17, and fails at the first line where the
# compiler's nodiscard warnings and the lines marked "// dropped" differ.
set(include_flags)
foreach(dir IN LISTS INCLUDES)
  list(APPEND include_flags -I${dir})
endforeach()
execute_process(
  COMMAND ${COMPILER} -std=c++17 -fsyntax-only -Wunused-result -Wno-deprecated-declarations ${include_flags} ${SOURCE}
  RESULT_VARIABLE status ERROR_VARIABLE diagnostics OUTPUT_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${SOURCE} does not compile:\n${diagnostics}")
endif()

get_filename_component(name ${SOURCE} NAME)
set(warned)
string(REGEX MATCHALL "${name}:[0-9]+:[0-9]+: warning: [^\n]*nodiscard[^\n]*" hits "${diagnostics}")
foreach(hit IN LISTS hits)
  string(REGEX REPLACE "^${name}:([0-9]+):.*" "\\1" line "${hit}")
  list(APPEND warned ${line})
endforeach()
list(REMOVE_DUPLICATES warned)

file(STRINGS ${SOURCE} lines)
set(marked)
set(number 0)
foreach(text IN LISTS lines)
  math(EXPR number "${number} + 1")
  if(text MATCHES "// dropped$")
    list(APPEND marked ${number})
  endif()
endforeach()
list(LENGTH marked marked_count)
if(marked_count EQUAL 0)
  message(FATAL_ERROR "${SOURCE} marks no dropped result")
endif()

foreach(line IN LISTS marked)
  if(NOT line IN_LIST warned)
    message(FATAL_ERROR "${name}:${line}: a dropped result compiles without a nodiscard warning")
  endif()
endforeach()
foreach(line IN LISTS warned)
  if(NOT line IN_LIST marked)
    message(FATAL_ERROR "${name}:${line}: a nodiscard warning on a line that drops nothing")
  endif()
endforeach()
message(STATUS "the ${marked_count} dropped results are each refused, and nothing else")
