# Install layout, the exported CMake package and the Debian package.
include(CMakePackageConfigHelpers)

set(sphgrid_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/sphgrid)

install(TARGETS sphgrid RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS grid gridfile EXPORT sphgridTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/grid/grid.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/sphgrid/grid)
install(FILES ${PROJECT_SOURCE_DIR}/gridfile/gridfile.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/sphgrid/gridfile)
install(FILES ${PROJECT_SOURCE_DIR}/docs/sphgrid.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(EXPORT sphgridTargets NAMESPACE sphgrid:: DESTINATION ${sphgrid_cmake_dir})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/sphgridConfig.cmake.in
  ${PROJECT_BINARY_DIR}/sphgridConfig.cmake INSTALL_DESTINATION ${sphgrid_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/sphgridConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/sphgridConfig.cmake ${PROJECT_BINARY_DIR}/sphgridConfigVersion.cmake
        DESTINATION ${sphgrid_cmake_dir})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sphgrid)
set(CPACK_PACKAGE_VENDOR "sphgrid maintainers")
set(CPACK_PACKAGE_CONTACT "sphgrid maintainers <maintainers@users.noreply.c-seed-58d73867.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
