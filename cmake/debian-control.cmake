# Control files of libkova0 beyond what CPack writes: the symbols file, from the exported
# names (KOVA_EXPORTS, cmake/exports.cmake), and the trigger that runs ldconfig once after
# dpkg has installed or removed any number of libraries.
set(KOVA_DEBIAN_CONTROL ${PROJECT_BINARY_DIR}/debian-control)
set(kova_exports ${KOVA_EXPORTS})
list(SORT kova_exports)
set(symbols "libkova.so.${PROJECT_VERSION_MAJOR} libkova0 #MINVER#\n")
foreach(name ${kova_exports})
    string(APPEND symbols " ${name}@Base ${PROJECT_VERSION}\n")
endforeach()
file(WRITE ${KOVA_DEBIAN_CONTROL}/symbols "${symbols}")
file(WRITE ${KOVA_DEBIAN_CONTROL}/triggers "activate-noawait ldconfig\n")
