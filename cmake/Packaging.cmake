# Packages: `cpack -G DEB` in the build tree makes one Debian package with
# the libraries, the headers, the CMake package, the pkg-config files and
# xrbtool (and `cpack -G TGZ` the same as a tarball).
#
# The package installs under the prefix the tree was configured with, which
# the pkg-config files also name; for a system package configure with
# -DCMAKE_INSTALL_PREFIX=/usr.
set(XRBLIB_PACKAGE_CONTACT "xrblib maintainers <xrblib-maintainers@example.org>"
  CACHE STRING "Maintainer named in the packages")

set(CPACK_PACKAGE_NAME xrblib)
set(CPACK_PACKAGE_VENDOR "xrblib")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
  "xrblib reads and writes XRB files: a 512-byte header record, one data point per node/element location (a 62-byte record and a rainflow cycle histogram) and the analysis description as keyed data sets. The package holds the shared libraries xrblib, xrbbulk and korlib (and xrbcore, the private library under xrblib and xrbbulk), their headers, a CMake package (find_package(xrblib)), pkg-config files and the command-line tool xrbtool.")
set(CPACK_PACKAGE_CONTACT "${XRBLIB_PACKAGE_CONTACT}")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/")
if(NOT CPACK_GENERATOR)
  set(CPACK_GENERATOR DEB TGZ)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "")
# The run-time dependencies (libc, libstdc++) come from dpkg-shlibdeps; the
# package's own shlibs file and an ldconfig trigger from CPack.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)

include(CPack)
