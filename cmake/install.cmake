# cmake --install: the library, its header, the tools with their man pages and kova-flash's
# bash completion, the Python package, the documents, a CMake package (find_package(kova)
# giving kova::kova) and, on Linux, a pkg-config file. Each rule is in the component of
# the Debian package that holds it: lib (libkova0), dev (libkova-dev), tools
# (kova-tools), python (python3-kova).
include(CMakePackageConfigHelpers)
set(KOVA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kova)

install(TARGETS kova EXPORT kovaTargets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT lib
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib NAMELINK_COMPONENT dev
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/include/kova.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
if(WIN32)
    install(FILES ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/kova.lib
        DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/install-tools.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/install-docs.cmake)

# The same kovaConfig.cmake serves the build tree (kova_DIR=build/linux) and the install
# tree: it reads the targets file beside it.
configure_file(${PROJECT_SOURCE_DIR}/cmake/kovaConfig.cmake ${PROJECT_BINARY_DIR}/kovaConfig.cmake
    COPYONLY)
# 0.x releases keep the SONAME's promise: the same major version links the same way.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kovaConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
export(EXPORT kovaTargets NAMESPACE kova:: FILE ${PROJECT_BINARY_DIR}/kovaTargets.cmake)
install(EXPORT kovaTargets NAMESPACE kova:: DESTINATION ${KOVA_CMAKE_DIR} COMPONENT dev)
install(FILES ${PROJECT_BINARY_DIR}/kovaConfig.cmake ${PROJECT_BINARY_DIR}/kovaConfigVersion.cmake
    DESTINATION ${KOVA_CMAKE_DIR} COMPONENT dev)

if(NOT WIN32)
    include(${CMAKE_CURRENT_LIST_DIR}/install-pkgconfig.cmake)
    # The Python package, where Debian's python3 looks.
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/kova DESTINATION lib/python3/dist-packages
        COMPONENT python PATTERN __pycache__ EXCLUDE)
endif()
