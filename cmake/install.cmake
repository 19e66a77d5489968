# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The sphgrid developers
# Install layout, the pkg-config file and the Debian packages: sphgrid (the
# tool and its man page) and libsphgrid-dev (headers, libraries, CMake and
# pkg-config files).
set(SPHGRID_PACKAGE_CONTACT "The sphgrid developers <maintainers@users.noreply.c-seed-58d73867.example>"
    CACHE STRING "Maintainer of the Debian packages, as Name <address>")

# Man pages and Debian changelogs go out compressed, reproducibly (-n: no name or time).
function(sphgrid_gzip source output)
  add_custom_command(OUTPUT ${output} COMMAND gzip -9nc ${source} > ${output} DEPENDS ${source} VERBATIM)
endfunction()
# The installed man page names the version, which the project's version gives.
file(READ ${PROJECT_SOURCE_DIR}/docs/sphgrid.1 sphgrid_man_page)
string(REPLACE "\"sphgrid\" \"User Commands\"" "\"sphgrid ${PROJECT_VERSION}\" \"User Commands\"" sphgrid_man_page
       "${sphgrid_man_page}")
file(WRITE ${PROJECT_BINARY_DIR}/sphgrid.1 "${sphgrid_man_page}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/sphgrid.1)
sphgrid_gzip(${PROJECT_BINARY_DIR}/sphgrid.1 ${PROJECT_BINARY_DIR}/sphgrid.1.gz)
# The changelog entry's time. Its date line is printed from it, and the
# packages take their timestamps from it when there is no git history.
set(SPHGRID_RELEASE_EPOCH 1799064000)
set(sphgrid_outer_epoch "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} ${SPHGRID_RELEASE_EPOCH})  # string(TIMESTAMP) formats this time
string(TIMESTAMP SPHGRID_RELEASE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(ENV{SOURCE_DATE_EPOCH} "${sphgrid_outer_epoch}")
if(sphgrid_outer_epoch STREQUAL "")
  unset(ENV{SOURCE_DATE_EPOCH})
endif()
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${PROJECT_BINARY_DIR}/changelog @ONLY)
sphgrid_gzip(${PROJECT_BINARY_DIR}/changelog ${PROJECT_BINARY_DIR}/changelog.Debian.gz)
add_custom_target(compressed_docs ALL DEPENDS ${PROJECT_BINARY_DIR}/sphgrid.1.gz ${PROJECT_BINARY_DIR}/changelog.Debian.gz)

# The folders this install makes, recorded beside install_manifest.txt as
# install_folders.txt for the uninstall (README.md).
set(sphgrid_install_folders ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_MANDIR}/man1 ${sphgrid_cmake_dir}
    ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
foreach(library IN LISTS sphgrid_libraries)
  list(APPEND sphgrid_install_folders ${CMAKE_INSTALL_INCLUDEDIR}/sphgrid/${library})
endforeach()
install(CODE "set(sphgrid_install_folders \"${sphgrid_install_folders}\")
set(sphgrid_install_record \"${PROJECT_BINARY_DIR}/install_folders.txt\")")
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/record_install_folders.cmake)

# The tool.
install(TARGETS sphgrid RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
install(FILES ${PROJECT_BINARY_DIR}/sphgrid.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)

# The libraries, their headers and the files that find them.
install(TARGETS ${sphgrid_library_targets} EXPORT sphgridTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
foreach(library IN LISTS sphgrid_libraries)
  sphgrid_install_headers(${library})
endforeach()
install(EXPORT sphgridTargets NAMESPACE sphgrid:: DESTINATION ${sphgrid_cmake_dir} COMPONENT dev)
install(FILES ${PROJECT_BINARY_DIR}/sphgridConfig.cmake ${PROJECT_BINARY_DIR}/sphgridConfigVersion.cmake
        DESTINATION ${sphgrid_cmake_dir} COMPONENT dev)

# pkg-config. For the system prefix the paths are absolute, so that pkgconf
# recognises /usr/include and the system library folder and leaves them
# out; anywhere else the prefix is found from the file's own place, so an
# unpacked or relocated tree works as well as an installed one.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(sphgrid_pc_prefix /usr)
else()
  file(RELATIVE_PATH sphgrid_pc_to_prefix /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  set(sphgrid_pc_prefix "\${pcfiledir}/${sphgrid_pc_to_prefix}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/sphgrid.pc.in ${PROJECT_BINARY_DIR}/sphgrid.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/sphgrid.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

# Each package's copyright file, changelog and lintian overrides. They
# belong to the Debian packages alone: EXCLUDE_FROM_ALL keeps them out of a
# plain `cmake --install`, while CPack installs each component by name and
# so gets them. So does the removal of the compilers' .comment notes.
foreach(package_component sphgrid:tool libsphgrid-dev:dev)
  string(REPLACE ":" ";" pair ${package_component})
  list(GET pair 0 package)
  list(GET pair 1 component)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${PROJECT_BINARY_DIR}/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/lintian-overrides.in ${PROJECT_BINARY_DIR}/overrides/${package} @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/overrides/${package}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()
find_program(SPHGRID_OBJCOPY NAMES ${CMAKE_OBJCOPY} objcopy)
set(sphgrid_stripped_files "${CMAKE_INSTALL_BINDIR}/sphgrid:tool")
foreach(target IN LISTS sphgrid_library_targets)
  list(APPEND sphgrid_stripped_files "${CMAKE_INSTALL_LIBDIR}/lib${target}.a:dev")
endforeach()
foreach(file_component IN LISTS sphgrid_stripped_files)
  string(REPLACE ":" ";" pair ${file_component})
  list(GET pair 0 file)
  list(GET pair 1 component)
  install(CODE "execute_process(COMMAND \"${SPHGRID_OBJCOPY}\" --remove-section=.comment
                  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${file}\" COMMAND_ERROR_IS_FATAL ANY)"
          COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

# The Debian packages are this project's own: inside a parent that turns
# SPHGRID_INSTALL on, CPack stays the parent's to configure.
if(NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sphgrid)
set(CPACK_PACKAGE_VENDOR "The sphgrid developers")
set(CPACK_PACKAGE_CONTACT "${SPHGRID_PACKAGE_CONTACT}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tool dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Each package's first description line is its own synopsis. CPack would
# put the project's summary before it unless the summary is CPack's default.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_DEBIAN_TOOL_PACKAGE_NAME sphgrid)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION science)
set(CPACK_DEBIAN_TOOL_DESCRIPTION "regular latitude-longitude sampling grid on the unit sphere
sphgrid writes the regular latitude-longitude sampling grid of the unit
sphere for a bandwidth B as a text file: 2B rows of polar angles and 2B
columns of azimuths, the points as x y z and then each point's polar angle.
The same B always gives the same bytes, and the output path holds either its
old file or one whole grid, whatever stops the run. It serves the sampling of
functions on the sphere for spherical-harmonic and rotation work.")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libsphgrid-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# Its files are the same on every architecture or live in the
# architecture's own folders, so several can be installed side by side:
# Multi-Arch: same, which deb_multiarch.cmake writes into its control file.
configure_file(${CMAKE_CURRENT_LIST_DIR}/deb_multiarch.cmake.in ${PROJECT_BINARY_DIR}/deb_multiarch.cmake @ONLY)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_BINARY_DIR}/deb_multiarch.cmake)
set(CPACK_DEBIAN_DEV_DESCRIPTION "sampling grid on the unit sphere - static libraries and headers
The C++ libraries behind the sphgrid tool: the regular latitude-longitude
sampling grid of the unit sphere (its angles, points and angle table), the
exact writer of its text file, and spherical-harmonic transforms on the
grid. This package holds the static libraries, their C++17 headers, a CMake
package (find_package(sphgrid)) and a pkg-config file.")
# Checked when cpack runs: the dependencies must be computed, and the
# timestamps come from the last commit unless SOURCE_DATE_EPOCH is set.
configure_file(${CMAKE_CURRENT_LIST_DIR}/cpack_checks.cmake.in ${PROJECT_BINARY_DIR}/cpack_checks.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/cpack_checks.cmake)
include(CPack)
