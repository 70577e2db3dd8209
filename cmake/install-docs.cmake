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

# The Debian package of each component; package.cmake names them from this list too.
set(KOVA_DEBIAN_PACKAGES lib:libkova0 dev:libkova-dev tools:kova-tools python:python3-kova)
set(KOVA_DEBIAN_VERSION ${PROJECT_VERSION}-1)
# The Maintainer field and the changelog's signature: KOVA_MAINTAINER in the environment
# of cpack (or cmake --install) when set, else this cache value.
set(KOVA_MAINTAINER "kova maintainers <maintainers@kova.invalid>" CACHE STRING
    "the packages' maintainer, Name <address>")

file(READ ${PROJECT_SOURCE_DIR}/LICENSE KOVA_LICENSE_TEXT)
string(STRIP "${KOVA_LICENSE_TEXT}" KOVA_LICENSE_TEXT)
string(REGEX REPLACE "\n\n" "\n.\n" KOVA_LICENSE_TEXT "${KOVA_LICENSE_TEXT}")
string(REGEX REPLACE "\n" "\n " KOVA_LICENSE_TEXT " ${KOVA_LICENSE_TEXT}")

# Written when installing, so that a maintainer given to cpack signs them; each
# component writes them, since a package installs its own components only.
set(KOVA_DEBIAN_DOC_CODE "
    set(KOVA_MAINTAINER \"${KOVA_MAINTAINER}\")
    if(DEFINED ENV{KOVA_MAINTAINER})
        set(KOVA_MAINTAINER \"\$ENV{KOVA_MAINTAINER}\")
    endif()
    set(KOVA_DEBIAN_VERSION ${KOVA_DEBIAN_VERSION})
    set(KOVA_LICENSE_TEXT [==[${KOVA_LICENSE_TEXT}]==])
    set(out ${PROJECT_BINARY_DIR}/debian-doc)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/copyright.in \${out}/copyright @ONLY)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in \${out}/changelog.Debian @ONLY)
    execute_process(COMMAND gzip -9nf \${out}/changelog.Debian RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR \"gzip of the changelog failed\")
    endif()
")
foreach(entry ${KOVA_DEBIAN_PACKAGES})
    string(REPLACE ":" ";" entry ${entry})
    list(GET entry 0 component)
    list(GET entry 1 package)
    install(CODE "${KOVA_DEBIAN_DOC_CODE}" COMPONENT ${component})
    install(FILES ${PROJECT_BINARY_DIR}/debian-doc/copyright
        ${PROJECT_BINARY_DIR}/debian-doc/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
    # What lintian reports of it that stays, each with the reason why.
    install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/lintian/${package}
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT ${component})
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/README.md
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libkova-dev COMPONENT dev)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libkova-dev/docs COMPONENT dev)
