# Builds the Debian package of BUILD_DIR into WORK_DIR and checks that it
# holds the libraries, the headers, the CMake package, the pkg-config files
# and xrbtool, and that it names its run-time dependencies.
include(${CMAKE_CURRENT_LIST_DIR}/script_helpers.cmake)
require_vars(BUILD_DIR WORK_DIR DPKG_DEB PREFIX LIBDIR BINDIR INCLUDEDIR)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
get_filename_component(cpack ${CMAKE_COMMAND} DIRECTORY)
set(cpack ${cpack}/cpack)
run(${cpack} -G DEB --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK_DIR})
file(GLOB packages ${WORK_DIR}/*.deb)
list(LENGTH packages count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one package, found: ${packages}")
endif()

run(${DPKG_DEB} --contents ${packages})
set(contents "${run_output}")
string(REGEX REPLACE "^/" "" root "${PREFIX}")
set(expected
    ${INCLUDEDIR}/xrblib.h ${INCLUDEDIR}/xrblib.hpp ${INCLUDEDIR}/korlib.h ${INCLUDEDIR}/xrblib_format.h
    ${INCLUDEDIR}/xrbbulk.h ${INCLUDEDIR}/xrbfatigue.h ${INCLUDEDIR}/xrbrecover.h
    ${LIBDIR}/libxrblib.so.1 ${LIBDIR}/libkorlib.so.1 ${LIBDIR}/libxrblib.so ${LIBDIR}/libkorlib.so
    ${LIBDIR}/libxrbbulk.so.1 ${LIBDIR}/libxrbbulk.so ${LIBDIR}/libxrbcore.so.1
    ${LIBDIR}/cmake/xrblib/xrblibConfig.cmake ${LIBDIR}/cmake/xrblib/xrblibTargets.cmake
    ${LIBDIR}/pkgconfig/xrblib.pc ${LIBDIR}/pkgconfig/korlib.pc ${LIBDIR}/pkgconfig/xrbbulk.pc)
if(WITH_TOOL)
  list(APPEND expected ${BINDIR}/xrbtool)
endif()
foreach(file ${expected})
  string(FIND "${contents}" " ./${root}/${file}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the package lacks ${root}/${file}:\n${contents}")
  endif()
endforeach()

run(${DPKG_DEB} --field ${packages} Package Version Depends)
if(NOT run_output MATCHES "Package: xrblib" OR NOT run_output MATCHES "Depends: [^\n]*libc6"
   OR NOT run_output MATCHES "libstdc\\+\\+6")
  message(FATAL_ERROR "unexpected control fields:\n${run_output}")
endif()

# The package unpacks to a tree where the tool runs.
if(WITH_TOOL)
  run(${DPKG_DEB} --extract ${packages} ${WORK_DIR}/root)
  run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${WORK_DIR}/root/${root}/${LIBDIR}
      ${WORK_DIR}/root/${root}/${BINDIR}/xrbtool --version)
  if(NOT run_output MATCHES "^xrbtool ")
    message(FATAL_ERROR "the packaged xrbtool says: ${run_output}")
  endif()
endif()
message(STATUS "package ${packages} checked")
