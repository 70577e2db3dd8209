# The exported names are the functions include/kova.h declares: KOVA_EXPORTS is read from
# the header, and the Windows module definition (kova.def) and the Linux version script
# (kova.map) are written from it, so no list of names is kept by hand beside the header.
file(STRINGS ${PROJECT_SOURCE_DIR}/include/kova.h kova_declarations
    REGEX "^KOVA_API .* KOVA_CALL [A-Za-z_][A-Za-z0-9_]*\\(")
set(KOVA_EXPORTS "")
foreach(line ${kova_declarations})
    string(REGEX REPLACE "^.* KOVA_CALL ([A-Za-z_][A-Za-z0-9_]*)\\(.*$" "\\1" name "${line}")
    list(APPEND KOVA_EXPORTS ${name})
endforeach()
if(NOT KOVA_EXPORTS)
    message(FATAL_ERROR "include/kova.h declares no KOVA_API ... KOVA_CALL function")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include/kova.h)

set(KOVA_EXPORT_DIR ${PROJECT_BINARY_DIR}/exports)
set(KOVA_DEF ${KOVA_EXPORT_DIR}/kova.def)
set(KOVA_MAP ${KOVA_EXPORT_DIR}/kova.map)
set(KOVA_EXPORT_LIST ${KOVA_EXPORT_DIR}/exports.txt)
list(JOIN KOVA_EXPORTS "\n    " def_lines)
list(JOIN KOVA_EXPORTS ";\n    " map_lines)
list(JOIN KOVA_EXPORTS "\n" list_lines)
# Written only when they change, so that an unchanged list relinks nothing.
file(CONFIGURE OUTPUT ${KOVA_DEF} CONTENT "LIBRARY kova.dll\nEXPORTS\n    ${def_lines}\n")
file(CONFIGURE OUTPUT ${KOVA_MAP}
    CONTENT "{\n  global:\n    ${map_lines};\n  local: *;\n};\n")
file(CONFIGURE OUTPUT ${KOVA_EXPORT_LIST} CONTENT "${list_lines}\n")
