# Run when installing (cmake --install, and so cpack): one Debian package's copyright,
# machine-readable with the text of LICENSE, and its changelog.Debian.gz, compressed as
# Debian keeps it, into share/doc/<package>. Written then, so that a maintainer given to
# cpack in the environment (KOVA_MAINTAINER) signs them; in a work directory of this
# install's destination, since installs of one build into other places may run at once.
# In: KOVA_PACKAGE, KOVA_MAINTAINER (the configured one), KOVA_DEBIAN_VERSION,
# KOVA_SOURCE_DIR, KOVA_BINARY_DIR, KOVA_DOC_DIR.
if(DEFINED ENV{KOVA_MAINTAINER})
    set(KOVA_MAINTAINER "$ENV{KOVA_MAINTAINER}")
endif()

file(READ ${KOVA_SOURCE_DIR}/LICENSE KOVA_LICENSE_TEXT)
string(STRIP "${KOVA_LICENSE_TEXT}" KOVA_LICENSE_TEXT)
string(REGEX REPLACE "\n\n" "\n.\n" KOVA_LICENSE_TEXT "${KOVA_LICENSE_TEXT}")
string(REGEX REPLACE "\n" "\n " KOVA_LICENSE_TEXT " ${KOVA_LICENSE_TEXT}")

string(SHA1 destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(out ${KOVA_BINARY_DIR}/debian-doc/${destination}/${KOVA_PACKAGE})
configure_file(${KOVA_SOURCE_DIR}/cmake/debian/copyright.in ${out}/copyright @ONLY)
configure_file(${KOVA_SOURCE_DIR}/cmake/debian/changelog.in ${out}/changelog.Debian @ONLY)
execute_process(COMMAND gzip -9nf ${out}/changelog.Debian RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "gzip of ${out}/changelog.Debian failed")
endif()
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${KOVA_DOC_DIR}/${KOVA_PACKAGE}" TYPE FILE
    FILES ${out}/copyright ${out}/changelog.Debian.gz)
file(REMOVE_RECURSE ${out})
