# The tools reach the library only through its public header and the shared facts
# (src/tables): no source of theirs names another library header, and no build file of
# theirs gives a target src/ as an include directory, through which one would compile.
# cmake -DROOT=<checkout> -P tool_includes.cmake

# Appends "file: line" to the list named out for each line of files that matches regex.
function(append_matches out regex)
    set(found ${${out}})
    foreach(file ${ARGN})
        file(STRINGS ${file} lines REGEX "${regex}")
        file(RELATIVE_PATH name ${ROOT} ${file})
        foreach(line ${lines})
            list(APPEND found "${name}: ${line}")
        endforeach()
    endforeach()
    set(${out} ${found} PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE sources ${ROOT}/tools/*.h ${ROOT}/tools/*.cpp)
file(GLOB_RECURSE builds ${ROOT}/tools/CMakeLists.txt)
set(wrong "")
append_matches(wrong "^#include \"(adapter|api|bootloader|platform|serial)/" ${sources})
append_matches(wrong "PROJECT_SOURCE_DIR}/src([ )]|$)" ${builds})
if(wrong)
    list(JOIN wrong "\n" text)
    message(FATAL_ERROR "the tools reach into the library's private headers:\n${text}")
endif()
list(LENGTH sources count)
if(count LESS 50)
    message(FATAL_ERROR "found only ${count} sources under ${ROOT}/tools")
endif()
