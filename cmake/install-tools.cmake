# The programs of kova-tools, each with its one-line description. A new tool is one more
# line here; a name with no target in this build is left out.
set(KOVA_TOOL_PROGRAMS
    "kova-flash|update the firmware of CAN bus nodes through a serial CAN adapter"
    "kova-sim|virtual serial CAN adapter with virtual bootloader nodes"
    "kova-bridge|serve a serial CAN adapter to other CAN tools, on a pseudo-terminal or over TCP")

# Man pages come from the tools' own --help and --version, so that they say what the
# program does; without help2man the build has none.
if(NOT WIN32)
    find_program(KOVA_HELP2MAN help2man)
    find_program(KOVA_GZIP gzip)
    if(NOT KOVA_HELP2MAN OR NOT KOVA_GZIP)
        message(STATUS "help2man or gzip not found: no man pages (scripts/bootstrap installs them)")
    endif()
endif()

# kova_man_page(tool description): man/<tool>.1.gz in the build, compressed as Debian
# keeps its man pages, installed beside the program.
function(kova_man_page tool description)
    set(page ${PROJECT_BINARY_DIR}/man/${tool}.1.gz)
    add_custom_command(OUTPUT ${page}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
        COMMAND ${KOVA_HELP2MAN} --no-info --no-discard-stderr --name=${description}
            --output=${PROJECT_BINARY_DIR}/man/${tool}.1 $<TARGET_FILE:${tool}>
        COMMAND ${KOVA_GZIP} -9nf ${PROJECT_BINARY_DIR}/man/${tool}.1
        DEPENDS ${tool}
        COMMENT "Man page of ${tool}"
        VERBATIM)
    add_custom_target(${tool}_man ALL DEPENDS ${page})
    install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
endfunction()

foreach(entry ${KOVA_TOOL_PROGRAMS})
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 tool)
    list(GET entry 1 description)
    if(NOT TARGET ${tool})
        continue()
    endif()
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
    if(KOVA_HELP2MAN AND KOVA_GZIP AND NOT WIN32)
        kova_man_page(${tool} "${description}")
    endif()
endforeach()

# The tools that load libkova.so.0 find it beside them wherever the tree is unpacked.
file(RELATIVE_PATH KOVA_BIN_TO_LIB /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${CMAKE_INSTALL_LIBDIR})
foreach(tool kova-flash kova-bridge)
    if(TARGET ${tool} AND NOT WIN32)
        set_target_properties(${tool} PROPERTIES INSTALL_RPATH "$ORIGIN/${KOVA_BIN_TO_LIB}")
    endif()
endforeach()

if(TARGET kova-flash AND NOT WIN32)
    install(FILES ${PROJECT_SOURCE_DIR}/tools/flash/completion/kova-flash
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions COMPONENT tools)
endif()
