# make package (CPack): kova-<version>-win64.zip from the Windows build;
# kova-<version>-Linux-x86_64.tar.gz and one .deb (library, development files and
# tools, under /usr) from the Linux build. Only the component "kova" goes in.
set(CPACK_PACKAGE_NAME kova)
set(CPACK_PACKAGE_VENDOR "the kova authors")
set(CPACK_PACKAGE_CONTACT "the kova authors <kova@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Firmware updates of CAN bus nodes through a serial CAN adapter")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};kova;kova;/")
# The build trees keep their debugging information; the packages do not.
set(CPACK_STRIP_FILES ON)

if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME kova-${PROJECT_VERSION}-win64)
else()
    set(CPACK_GENERATOR "TGZ;DEB")
    set(CPACK_PACKAGE_FILE_NAME kova-${PROJECT_VERSION}-Linux-${CMAKE_SYSTEM_PROCESSOR})
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_NAME kova)
    set(CPACK_DEBIAN_PACKAGE_SECTION devel)
    set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}\n\
 The shared library libkova with its header, CMake and pkg-config files, the\n\
 flasher kova-flash and the virtual adapter kova-sim.")
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # Packages built against libkova.so.0 then accept any later kova of the same SONAME.
    set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
    set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
endif()
include(CPack)
