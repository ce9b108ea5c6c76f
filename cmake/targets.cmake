# The shapes of target that the folders use. Sources are found by name, so a new file needs no entry.

function(qz_sources result folder)
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
    set(${result} ${sources} PARENT_SCOPE)
endfunction()

# A program that is started once for each source file: not loading the C++ library saves most of its start-up time.
function(qz_start_quickly target)
    if(NOT QZ_SANITIZE)
        target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
    endif()
endfunction()

# The console programs need no library but the system's own, and so can do without the dynamic loader altogether.
function(qz_link_statically target)
    if(NOT QZ_SANITIZE)
        target_link_options(${target} PRIVATE -static)
    endif()
endfunction()

# One GoogleTest program from the sources of a folder; further arguments are the libraries that it tests.
function(qz_test_program target folder)
    qz_sources(sources ${folder})
    add_executable(${target} ${sources})
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    target_link_libraries(${target} PRIVATE qz_test_harness ${ARGN})
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                         PROPERTIES TIMEOUT 600 LABELS ${target})
endfunction()

# Put before a command of our own compiler in a build step: it shows what the compile says beyond its file names.
set(QZ_QUIETLY ${CMAKE_COMMAND} -P ${CMAKE_CURRENT_LIST_DIR}/quietly.cmake --)
