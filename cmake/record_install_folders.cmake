# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The sphgrid developers
# Run by `cmake --install` before anything is installed: writes to
# sphgrid_install_record every folder under the prefix that this install is
# about to make (sphgrid_install_folders, relative to the prefix, and their
# parents, up to and including the prefix and whichever of its own parents
# do not exist yet), deepest first, so that an uninstall removes those and
# no folder that was there before. Folders an earlier install into the same prefix
# recorded stay recorded.
set(sphgrid_root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(sphgrid_made)
if(EXISTS "${sphgrid_install_record}")
  file(STRINGS "${sphgrid_install_record}" sphgrid_recorded)
  foreach(folder IN LISTS sphgrid_recorded)
    string(FIND "${folder}" "${sphgrid_root}/" at)
    if(at EQUAL 0 AND IS_DIRECTORY "${folder}")
      list(APPEND sphgrid_made "${folder}")
    endif()
  endforeach()
endif()
foreach(folder IN LISTS sphgrid_install_folders)
  if(IS_ABSOLUTE "${folder}")
    continue()  # outside the prefix: not this install's to make or remove
  endif()
  while(NOT folder STREQUAL "")
    if(NOT IS_DIRECTORY "${sphgrid_root}/${folder}")
      list(APPEND sphgrid_made "${sphgrid_root}/${folder}")
    endif()
    get_filename_component(folder "${folder}" DIRECTORY)
  endwhile()
endforeach()
# The prefix itself, and the parents it lacks, when this install makes them.
set(folder "${sphgrid_root}")
while(NOT IS_DIRECTORY "${folder}")
  list(APPEND sphgrid_made "${folder}")
  get_filename_component(folder "${folder}" DIRECTORY)
endwhile()
list(REMOVE_DUPLICATES sphgrid_made)
list(SORT sphgrid_made ORDER DESCENDING)  # a folder after every folder inside it
list(JOIN sphgrid_made "\n" sphgrid_lines)
if(NOT sphgrid_lines STREQUAL "")
  string(APPEND sphgrid_lines "\n")
endif()
file(WRITE "${sphgrid_install_record}" "${sphgrid_lines}")
