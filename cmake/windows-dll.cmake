# kova.dll: exactly the names of kova.def, depending on system DLLs only.
target_sources(kova PRIVATE ${PROJECT_SOURCE_DIR}/src/platform/win32/dllmain.cpp
    ${PROJECT_SOURCE_DIR}/src/api/kova.def)
set_target_properties(kova PROPERTIES PREFIX "" OUTPUT_NAME kova
    IMPORT_PREFIX "lib" IMPORT_SUFFIX ".dll.a")
target_link_options(kova PRIVATE -static -static-libgcc -static-libstdc++)
