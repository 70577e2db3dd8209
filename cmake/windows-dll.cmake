# kova.dll: exactly the names of kova.def (written by cmake/exports.cmake), depending on
# system DLLs only. Beside it in lib/: libkova.dll.a for mingw linkers and kova.lib for
# MSVC linkers.
target_sources(kova PRIVATE ${PROJECT_SOURCE_DIR}/src/platform/win32/dllmain.cpp ${KOVA_DEF})
set_target_properties(kova PROPERTIES PREFIX "" OUTPUT_NAME kova
    IMPORT_PREFIX "lib" IMPORT_SUFFIX ".dll.a" LINK_DEPENDS ${KOVA_DEF})
target_link_options(kova PRIVATE -static -static-libgcc -static-libstdc++)

find_program(KOVA_DLLTOOL NAMES x86_64-w64-mingw32-dlltool REQUIRED)
set(KOVA_MSVC_IMPLIB ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/kova.lib)
add_custom_command(OUTPUT ${KOVA_MSVC_IMPLIB}
    COMMAND ${KOVA_DLLTOOL} -d ${KOVA_DEF} -l kova.lib -D kova.dll
    WORKING_DIRECTORY ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}
    DEPENDS ${KOVA_DEF}
    COMMENT "Import library for MSVC linkers: kova.lib")
add_custom_target(kova_msvc_implib ALL DEPENDS ${KOVA_MSVC_IMPLIB})

kova_version_resource(kova "kova CAN bus firmware update library")
