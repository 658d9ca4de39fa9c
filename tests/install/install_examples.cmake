# Installs BUILD_DIR into WORK_DIR/prefix, checks what landed there, and
# builds and runs the examples against it, with the CMake package and with
# pkg-config. Run with cmake -P; every failure is fatal.
include(${CMAKE_CURRENT_LIST_DIR}/script_helpers.cmake)
require_vars(BUILD_DIR EXAMPLES_DIR API_DOC WORK_DIR LIBDIR BINDIR INCLUDEDIR GENERATOR)

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

set(expected
    ${INCLUDEDIR}/xrblib.h ${INCLUDEDIR}/xrblib.hpp ${INCLUDEDIR}/korlib.h ${INCLUDEDIR}/xrblib_format.h
    ${INCLUDEDIR}/xrbbulk.h ${INCLUDEDIR}/xrbfatigue.h ${INCLUDEDIR}/xrbrecover.h
    ${LIBDIR}/libxrblib.so ${LIBDIR}/libkorlib.so ${LIBDIR}/libxrbbulk.so ${LIBDIR}/libxrbcore.so.1
    ${LIBDIR}/cmake/xrblib/xrblibConfig.cmake ${LIBDIR}/cmake/xrblib/xrblibConfigVersion.cmake
    ${LIBDIR}/pkgconfig/xrblib.pc ${LIBDIR}/pkgconfig/korlib.pc ${LIBDIR}/pkgconfig/xrbbulk.pc)
if(WITH_TOOL)
  list(APPEND expected ${BINDIR}/xrbtool)
endif()
foreach(file ${expected})
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

# The installed tool runs from the prefix, and from a copy of the prefix
# elsewhere, without LD_LIBRARY_PATH: it finds the libraries relative to
# itself.
if(WITH_TOOL)
  set(moved ${WORK_DIR}/moved)
  file(COPY ${prefix}/ DESTINATION ${moved})
  foreach(tree ${prefix} ${moved})
    run(${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${tree}/${BINDIR}/xrbtool --version)
    if(NOT run_output MATCHES "registered as XRBLIB 100\\.0\\.1000")
      message(FATAL_ERROR "the installed xrbtool (${tree}) reports: ${run_output}")
    endif()
  endforeach()
  file(REMOVE_RECURSE ${moved})
endif()

set(compilers)
if(C_COMPILER)
  list(APPEND compilers -DCMAKE_C_COMPILER=${C_COMPILER})
endif()
if(CXX_COMPILER)
  list(APPEND compilers -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
endif()

# Once with find_package(xrblib), once with pkg-config. The pkg-config files
# name the prefix the tree was configured with; --define-prefix makes
# pkg-config take it from where the files were found instead.
foreach(way package pkgconfig)
  set(build ${WORK_DIR}/build-${way})
  if(way STREQUAL "package")
    run(${CMAKE_COMMAND} -S ${EXAMPLES_DIR} -B ${build} -G ${GENERATOR} ${compilers}
        -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
  else()
    run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/${LIBDIR}/pkgconfig
        ${CMAKE_COMMAND} -S ${EXAMPLES_DIR} -B ${build} -G ${GENERATOR} ${compilers}
        -DXRB_EXAMPLES_PKGCONFIG=ON -DPKG_CONFIG_ARGN=--define-prefix)
  endif()
  run(${CMAKE_COMMAND} --build ${build})
  foreach(example write_read_c write_read_cc bulk_c bulk_cc)
    # The examples find the libraries through their build RPATH.
    run(${build}/${example} ${build}/${example}.xrb)
    if(NOT run_output MATCHES "ok\n$")
      message(FATAL_ERROR "${example} (${way}) says:\n${run_output}")
    endif()
  endforeach()
  # They were built against the installed copy, not the build tree.
  file(READ ${build}/CMakeCache.txt cache)
  if(cache MATCHES "${BUILD_DIR}/src")
    message(FATAL_ERROR "the ${way} build refers to the build tree")
  endif()
  message(STATUS "examples built with ${way} and run")
endforeach()

# The complete program of docs/api.md, built with the CMake lines shown
# there, run.
file(READ ${API_DOC} doc)
string(REGEX MATCH "```c\n(.*)\n```\n\nBuild it" program "${doc}")
set(program "${CMAKE_MATCH_1}")
string(REGEX MATCH "```cmake\n([^`]*)```" lines "${doc}")
set(lines "${CMAKE_MATCH_1}")
if(NOT program MATCHES "int main" OR NOT lines MATCHES "find_package")
  message(FATAL_ERROR "docs/api.md has no complete program and CMake lines")
endif()
set(tour ${WORK_DIR}/tour)
file(WRITE ${tour}/tour.c "${program}\n")
file(WRITE ${tour}/CMakeLists.txt
  "cmake_minimum_required(VERSION 3.20)\nproject(tour C)\n${lines}")
run(${CMAKE_COMMAND} -S ${tour} -B ${tour}/build -G ${GENERATOR} ${compilers} -DCMAKE_PREFIX_PATH=${prefix})
run(${CMAKE_COMMAND} --build ${tour}/build)
run(${tour}/build/tour ${tour}/tour.xrb)
if(NOT run_output MATCHES "node 101 element 7: MaxStress 212.5, 10000 cycles")
  message(FATAL_ERROR "the program of docs/api.md says:\n${run_output}")
endif()
message(STATUS "the program of docs/api.md built and run")

# Its C++ version of the section on xrblib.hpp, built as C++11 with every
# warning an error, run.
string(REGEX MATCH "```cpp\n(.*)\n```\n\nThe install test builds this program" program "${doc}")
set(program "${CMAKE_MATCH_1}")
if(NOT program MATCHES "int main")
  message(FATAL_ERROR "docs/api.md has no complete C++ program")
endif()
set(tour ${WORK_DIR}/tour_cc)
file(WRITE ${tour}/tour.cc "${program}\n")
file(WRITE ${tour}/CMakeLists.txt [=[
cmake_minimum_required(VERSION 3.20)
project(tour_cc CXX)
find_package(xrblib 1 REQUIRED)
add_executable(tour_cc tour.cc)
target_link_libraries(tour_cc PRIVATE xrblib::xrblib)
set_target_properties(tour_cc PROPERTIES CXX_STANDARD 11 CXX_STANDARD_REQUIRED ON CXX_EXTENSIONS OFF)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(tour_cc PRIVATE -Wall -Wextra -pedantic -Werror)
endif()
]=])
run(${CMAKE_COMMAND} -S ${tour} -B ${tour}/build -G ${GENERATOR} ${compilers} -DCMAKE_PREFIX_PATH=${prefix})
run(${CMAKE_COMMAND} --build ${tour}/build)
run(${tour}/build/tour_cc ${tour}/tour.xrb)
if(NOT run_output MATCHES "node 101 element 7: MaxStress 212.5, 10000 cycles in bin \\(12, 4\\)\n"
   OR NOT run_output MATCHES "node 5 element 5: [^\n]*, code -262250\\)\n")
  message(FATAL_ERROR "the C++ program of docs/api.md says:\n${run_output}")
endif()
message(STATUS "the C++ program of docs/api.md built and run")

# A host built by hand with the flags of the installed pkg-config file runs
# without LD_LIBRARY_PATH.
find_program(PKG_CONFIG_EXECUTABLE pkg-config)
if(C_COMPILER AND PKG_CONFIG_EXECUTABLE)
  run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/${LIBDIR}/pkgconfig
      ${PKG_CONFIG_EXECUTABLE} --define-prefix --cflags --libs xrblib)
  separate_arguments(flags UNIX_COMMAND "${run_output}")
  set(host ${WORK_DIR}/by_hand)
  file(MAKE_DIRECTORY ${host})
  run(${C_COMPILER} -std=c99 ${EXAMPLES_DIR}/write_read.c -o ${host}/write_read ${flags})
  run(${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${host}/write_read ${host}/write_read.xrb)
  if(NOT run_output MATCHES "ok\n$")
    message(FATAL_ERROR "the host built with pkg-config's flags says:\n${run_output}")
  endif()
  message(STATUS "a host built with pkg-config's flags by hand run")
endif()
