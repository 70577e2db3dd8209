# The documents. Linux: each Debian package's copyright (machine-readable, from LICENSE)
# and changelog in /usr/share/doc/<package>/, the README and docs/ with the development
# files. Windows: README.txt and LICENSE.txt at the top of the tree, where a user who
# unpacks the zip looks, with CRLF line ends, and the README and docs/ beside them.
if(WIN32)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/README.txt.in ${PROJECT_BINARY_DIR}/README.txt
        @ONLY NEWLINE_STYLE CRLF)
    file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
    file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/LICENSE.txt CONTENT "${license}" NEWLINE_STYLE CRLF)
    install(FILES ${PROJECT_BINARY_DIR}/README.txt ${PROJECT_BINARY_DIR}/LICENSE.txt
        DESTINATION . COMPONENT lib)
    install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT dev)
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs COMPONENT dev)
    return()
endif()

# The Debian package of each component; cmake/package.cmake gives each its control fields.
set(KOVA_DEBIAN_PACKAGES lib:libkova0 dev:libkova-dev tools:kova-tools python:python3-kova)
# The packaging's own release, after the version: 0.1.0-1.
set(KOVA_DEBIAN_RELEASE 1)
set(KOVA_DEBIAN_VERSION ${PROJECT_VERSION}-${KOVA_DEBIAN_RELEASE})
# The Maintainer field and the changelog's signature: KOVA_MAINTAINER in the environment
# of cpack (or cmake --install) when set, else this cache value.
set(KOVA_MAINTAINER "kova maintainers <maintainers@kova.invalid>" CACHE STRING
    "the packages' maintainer, Name <address>")

foreach(entry ${KOVA_DEBIAN_PACKAGES})
    string(REPLACE ":" ";" entry ${entry})
    list(GET entry 0 component)
    list(GET entry 1 package)
    # Each component writes its package's own, since a package installs its components only.
    install(CODE "
        set(KOVA_PACKAGE ${package})
        set(KOVA_MAINTAINER \"${KOVA_MAINTAINER}\")
        set(KOVA_DEBIAN_VERSION ${KOVA_DEBIAN_VERSION})
        set(KOVA_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")
        set(KOVA_BINARY_DIR \"${PROJECT_BINARY_DIR}\")
        set(KOVA_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc)
        include(\"${PROJECT_SOURCE_DIR}/cmake/debian/install-doc-files.cmake\")
    " COMPONENT ${component})
    # What lintian reports of it that stays, each with the reason why.
    install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/lintian/${package}
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT ${component})
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/README.md
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libkova-dev COMPONENT dev)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libkova-dev/docs COMPONENT dev)
