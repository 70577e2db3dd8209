# cmake --install: the library, its header, the tools, the documents, a CMake package
# (find_package(kova) giving kova::kova) and, on Linux, a pkg-config file. Every rule is
# in the component "kova", the one that the packages hold.
include(CMakePackageConfigHelpers)
set(KOVA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kova)

install(TARGETS kova EXPORT kovaTargets COMPONENT kova
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/kova.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT kova)
if(WIN32)
    install(FILES ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/kova.lib
        DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT kova)
endif()

foreach(tool kova-flash kova-bridge kova-sim)
    if(TARGET ${tool})
        install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT kova)
    endif()
endforeach()
foreach(tool kova-flash kova-bridge)
    if(TARGET ${tool} AND NOT WIN32)
        # Finds libkova.so.0 beside it wherever the tree is unpacked.
        set_target_properties(${tool} PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
    endif()
endforeach()

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
    DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT kova)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/
    DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs COMPONENT kova)

# The same kovaConfig.cmake serves the build tree (kova_DIR=build/linux) and the install
# tree: it reads the targets file beside it.
configure_file(${PROJECT_SOURCE_DIR}/cmake/kovaConfig.cmake ${PROJECT_BINARY_DIR}/kovaConfig.cmake
    COPYONLY)
# 0.x releases keep the SONAME's promise: the same major version links the same way.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kovaConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
export(EXPORT kovaTargets NAMESPACE kova:: FILE ${PROJECT_BINARY_DIR}/kovaTargets.cmake)
install(EXPORT kovaTargets NAMESPACE kova:: DESTINATION ${KOVA_CMAKE_DIR} COMPONENT kova)
install(FILES ${PROJECT_BINARY_DIR}/kovaConfig.cmake ${PROJECT_BINARY_DIR}/kovaConfigVersion.cmake
    DESTINATION ${KOVA_CMAKE_DIR} COMPONENT kova)

if(NOT WIN32)
    # Relative to the .pc file itself, so that the tree works wherever it is installed.
    file(RELATIVE_PATH KOVA_PC_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
    string(REGEX REPLACE "/$" "" KOVA_PC_PREFIX "${KOVA_PC_PREFIX}")
    configure_file(${PROJECT_SOURCE_DIR}/cmake/kova.pc.in ${PROJECT_BINARY_DIR}/kova.pc @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/kova.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT kova)
endif()
