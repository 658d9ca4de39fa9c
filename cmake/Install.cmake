# Installs the libraries, the public headers, a CMake package
# (find_package(xrblib) gives xrblib::xrblib, xrblib::xrbbulk and
# xrblib::korlib) and pkg-config files. xrbcore, the private library under
# xrblib and xrbbulk, is installed beside them without a header.
include(CMakePackageConfigHelpers)

install(TARGETS korlib xrbcore xrblib xrbbulk EXPORT xrblibTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES
  ${PROJECT_SOURCE_DIR}/include/xrblib.h
  ${PROJECT_SOURCE_DIR}/include/xrblib.hpp
  ${PROJECT_SOURCE_DIR}/include/xrbbulk.h
  ${PROJECT_SOURCE_DIR}/include/xrbfatigue.h
  ${PROJECT_SOURCE_DIR}/include/xrbrecover.h
  ${PROJECT_SOURCE_DIR}/include/korlib.h
  ${PROJECT_SOURCE_DIR}/include/xrblib_format.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

set(XRBLIB_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/xrblib)
install(EXPORT xrblibTargets NAMESPACE xrblib:: DESTINATION ${XRBLIB_CMAKE_DIR} COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/xrblibConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/xrblibConfig.cmake INSTALL_DESTINATION ${XRBLIB_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/xrblibConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/xrblibConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/xrblibConfigVersion.cmake
  DESTINATION ${XRBLIB_CMAKE_DIR} COMPONENT development)

# The .pc files find the prefix from their own place, so an installed tree
# can be moved.
file(RELATIVE_PATH XRBLIB_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" XRBLIB_PC_TO_PREFIX "${XRBLIB_PC_TO_PREFIX}")
foreach(pc korlib xrblib xrbbulk)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
    COMPONENT development)
endforeach()
