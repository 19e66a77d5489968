# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The sphgrid developers
# sphgrid_library(NAME sources...): the static library sphgrid_NAME, known
# to users as sphgrid::NAME (alias here, export name in an install), with
# its public headers from NAME/include (<sphgrid/NAME/...>, exactly what is
# installed), C++17 for its users (the project itself builds as C++20) and
# the project's warnings. Private headers sit beside the sources and are
# included by their bare names; the internal headers every library shares
# (grid/errno_code.h, grid/huge_pages.h, grid/fft.h) by their paths from the project's
# root, which is on no user's include path. Each library's name joins the
# global property SPHGRID_LIBRARIES, which the export and the install rules
# read, so that no other file spells the targets' own names.
function(sphgrid_library name)
  set(target sphgrid_${name})
  add_library(${target} ${ARGN})
  set_property(GLOBAL APPEND PROPERTY SPHGRID_LIBRARIES ${name})
  add_library(sphgrid::${name} ALIAS ${target})
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${name})
  target_include_directories(${target}
    PUBLIC $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_features(${target} PUBLIC cxx_std_17)
  sphgrid_warnings(${target})
endfunction()

# Installs every public header of the library NAME under include/sphgrid/NAME.
function(sphgrid_install_headers name)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${name}/include/sphgrid/${name}
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/sphgrid COMPONENT dev FILES_MATCHING PATTERN "*.h")
endfunction()
