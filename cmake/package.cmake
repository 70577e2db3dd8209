# make package (CPack): kova-<version>-win64.zip from the Windows build;
# kova-<version>-Linux-x86_64.tar.gz (the whole install tree) and one .deb for each
# Debian package of cmake/install-docs.cmake from the Linux build.
set(CPACK_PACKAGE_NAME kova)
set(CPACK_PACKAGE_VENDOR "the kova authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Firmware updates of CAN bus nodes through a serial CAN adapter")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_COMPONENTS_ALL lib dev tools)
# The build trees keep their debugging information; the packages do not.
set(CPACK_STRIP_FILES ON)

if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME kova-${PROJECT_VERSION}-win64)
    include(CPack)
    return()
endif()

list(APPEND CPACK_COMPONENTS_ALL python)
set(CPACK_GENERATOR "TGZ;DEB")
set(CPACK_PACKAGE_FILE_NAME kova-${PROJECT_VERSION}-Linux-${CMAKE_SYSTEM_PROCESSOR})
# The tarball is one tree; the .debs are one package per component.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${KOVA_DEBIAN_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SOURCE kova)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libkova.so.0 is in another package of this build: dpkg-shlibdeps finds it in the build
# tree, and kova-tools names its own dependency on libkova0.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
# Packages built against libkova.so.0 then accept any later kova of the same SONAME.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# Read by cpack itself, so that the maintainer may be given then (see install-docs.cmake).
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/kova-cpack-options.cmake)
file(WRITE ${CPACK_PROJECT_CONFIG_FILE} "
set(CPACK_DEBIAN_PACKAGE_MAINTAINER \"${KOVA_MAINTAINER}\")
if(DEFINED ENV{KOVA_MAINTAINER})
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER \"\$ENV{KOVA_MAINTAINER}\")
endif()
if(NOT CPACK_DEBIAN_PACKAGE_MAINTAINER MATCHES \"^[^<>]+ <[^<>@ ]+@[^<>@ ]+[.][^<>@ ]+>\$\")
    message(FATAL_ERROR \"KOVA_MAINTAINER is '\${CPACK_DEBIAN_PACKAGE_MAINTAINER}', not Name <address>\")
endif()
# Each .deb's description begins with its own synopsis, which the summary would precede.
if(CPACK_GENERATOR STREQUAL DEB)
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY \"\${CPACK_DEFAULT_PACKAGE_DESCRIPTION_SUMMARY}\")
endif()
")

set(CPACK_DEBIAN_LIB_PACKAGE_NAME libkova0)
set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIB_DESCRIPTION "CAN bus node firmware updates - shared library
libkova updates the firmware of CAN bus nodes through a serial CAN adapter:
it opens the adapter's serial port, sends and receives bus frames, reads and
writes the adapter's configuration and drives a node's bootloader (check,
erase, write, execute, bit rate change) through fourteen C functions.")
include(${CMAKE_CURRENT_LIST_DIR}/debian-control.cmake)
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA ${KOVA_DEBIAN_CONTROL}/symbols ${KOVA_DEBIAN_CONTROL}/triggers)

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libkova-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libkova0 (= ${KOVA_DEBIAN_VERSION})")
set(CPACK_DEBIAN_DEV_DESCRIPTION "CAN bus node firmware updates - development files
The header kova.h, the link to libkova.so, the CMake package (find_package
of kova gives kova::kova) and the pkg-config file of libkova, with which a
host program updates the firmware of CAN bus nodes through a serial CAN
adapter.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME kova-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libkova0 (>= ${KOVA_DEBIAN_VERSION})")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "CAN bus node firmware updates - command-line tools
kova-flash writes a firmware image (Intel HEX, S-record or binary) into CAN bus
nodes through a serial CAN adapter, and lists ports, monitors and sends bus
frames and reads or writes the adapter's configuration. kova-sim is a virtual
adapter with virtual bootloader nodes on a pseudo-terminal, to try them with.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-kova)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3:any, python3-can, libkova0 (>= ${KOVA_DEBIAN_VERSION})")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "CAN bus node firmware updates - Python 3 module
The Python module kova drives libkova, which updates the firmware of CAN bus
nodes through a serial CAN adapter, and offers it to python-can as a bus
interface; it also reads Intel HEX and S-record images.")
include(CPack)
