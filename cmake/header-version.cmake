# The version is set once, in project(); kova.h carries it for hosts that compile against
# it. Configuring stops when the header says anything else, so the two never drift.
file(STRINGS ${PROJECT_SOURCE_DIR}/include/kova.h KOVA_HEADER_VERSION_LINES
    REGEX "^#define KOVA_VERSION_(MAJOR|MINOR|PATCH|STRING) ")
set(KOVA_HEADER_VERSION_WANTED
    "#define KOVA_VERSION_MAJOR ${PROJECT_VERSION_MAJOR}"
    "#define KOVA_VERSION_MINOR ${PROJECT_VERSION_MINOR}"
    "#define KOVA_VERSION_PATCH ${PROJECT_VERSION_PATCH}"
    "#define KOVA_VERSION_STRING \"${PROJECT_VERSION}\"")
if(NOT KOVA_HEADER_VERSION_LINES STREQUAL KOVA_HEADER_VERSION_WANTED)
    list(JOIN KOVA_HEADER_VERSION_WANTED "\n" wanted)
    message(FATAL_ERROR "include/kova.h does not carry version ${PROJECT_VERSION} of "
        "project(); its version lines must read, in this order:\n${wanted}")
endif()
# Checked again whenever the header changes.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include/kova.h)

# The Python package carries it too, in the one line pyproject.toml reads it from.
file(STRINGS ${PROJECT_SOURCE_DIR}/python/kova/_version.py KOVA_PYTHON_VERSION_LINE
    REGEX "^__version__ = ")
if(NOT KOVA_PYTHON_VERSION_LINE STREQUAL "__version__ = \"${PROJECT_VERSION}\"")
    message(FATAL_ERROR "python/kova/_version.py does not carry version ${PROJECT_VERSION} of "
        "project(); its line must read: __version__ = \"${PROJECT_VERSION}\"")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/python/kova/_version.py)
