# find_package(kova): the imported target kova::kova, the shared library with its header.
include("${CMAKE_CURRENT_LIST_DIR}/kovaTargets.cmake")
