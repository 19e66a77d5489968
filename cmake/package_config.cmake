# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The sphgrid developers
# sphgridConfig.cmake and its version file, written into the build tree:
# find_package(sphgrid) finds the same sphgrid:: targets there as in an
# install, where install.cmake puts them beside the exported targets.
include(CMakePackageConfigHelpers)
set(sphgrid_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/sphgrid)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/sphgridConfig.cmake.in
  ${PROJECT_BINARY_DIR}/sphgridConfig.cmake INSTALL_DESTINATION ${sphgrid_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/sphgridConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
