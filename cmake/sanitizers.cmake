# Sanitizer builds of everything the build compiles: KOVA_SANITIZE is the -fsanitize
# list, e.g. "address,undefined" or "thread". Every finding aborts the program, so a
# test that meets one fails. KOVA_FUZZ adds the coverage hooks that libFuzzer steers by.
set(KOVA_SANITIZE "" CACHE STRING "Sanitizers to build with: address,undefined or thread")

if(KOVA_FUZZ AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KOVA_FUZZ needs clang (CMAKE_CXX_COMPILER=clang++)")
endif()

if(KOVA_SANITIZE)
    if(WIN32)
        message(FATAL_ERROR "KOVA_SANITIZE is for the Linux build")
    endif()
    add_compile_options(-fsanitize=${KOVA_SANITIZE} -fno-sanitize-recover=all
        -fno-omit-frame-pointer -g)
    add_link_options(-fsanitize=${KOVA_SANITIZE})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        # The instrumentation hides initialisations from g++'s flow analysis (std::regex
        # and std::function warn falsely); the plain build keeps the warning.
        add_compile_options(-Wno-maybe-uninitialized)
    endif()
endif()

if(KOVA_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()
