# kova.pc, chosen when installing: under /usr it names /usr itself, so that pkg-config
# leaves out the -I and -L of the system's own directories; anywhere else it names its
# prefix relative to itself, so that the tree works wherever it is unpacked.
set(KOVA_PC_BUILD ${PROJECT_BINARY_DIR}/pkgconfig)

set(KOVA_PC_PREFIX /usr)
configure_file(${PROJECT_SOURCE_DIR}/cmake/kova.pc.in ${KOVA_PC_BUILD}/system/kova.pc @ONLY)

file(RELATIVE_PATH KOVA_PC_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" KOVA_PC_PREFIX "${KOVA_PC_PREFIX}")
set(KOVA_PC_PREFIX "\${pcfiledir}/${KOVA_PC_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/kova.pc.in ${KOVA_PC_BUILD}/relocatable/kova.pc @ONLY)

install(CODE "
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
        set(kova_pc_kind system)
    else()
        set(kova_pc_kind relocatable)
    endif()
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\"
        TYPE FILE FILES \"${KOVA_PC_BUILD}/\${kova_pc_kind}/kova.pc\")
" COMPONENT dev)
