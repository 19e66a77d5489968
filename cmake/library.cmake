# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The sphgrid developers
# sphgrid_library(NAME sources...): the static library sphgrid_NAME, known
# to users as sphgrid::NAME (alias here, export name in an install), with
# the public headers as <sphgrid/...>, C++17 for its users (the project
# itself builds as C++20) and the project's warnings.
function(sphgrid_library name)
  set(target sphgrid_${name})
  add_library(${target} ${ARGN})
  add_library(sphgrid::${name} ALIAS ${target})
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${name})
  target_include_directories(${target}
    PUBLIC $<BUILD_INTERFACE:${SPHGRID_PUBLIC_INCLUDE_DIR}> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
    PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_features(${target} PUBLIC cxx_std_17)
  sphgrid_warnings(${target})
endfunction()
