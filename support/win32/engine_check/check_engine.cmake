# Whether the linked Unicorn library is the build whose internals the process model's intercept knows. The check looks
# at the library itself, since its header can say the same version over many changes of its internals: the functions
# that the intercept takes over must be defined once each, with the sizes that they have in that build, and probe.cpp,
# built against the library, must see the engine's state have that build's size and the byte that the processor sets
# act as the switch that it means. A verdict is kept until the library, the probe or this file changes. The build tool
# sees a change by a newer time, which a package upgrade need not give, so each build that links the intercept also
# compares the archive's contents with those that the verdict was reached for (qz_prove_engine_at_build).

# The functions that the intercept takes over, with their sizes in that build.
set(QZ_ENGINE_WRAPPED_FUNCTIONS
    x86_cpu_tlb_fill_x86_64=0xB4E
    tlb_set_page_with_attrs_x86_64=0x508
    helper_ret_ldub_mmu_x86_64=0x1C
    helper_le_lduw_mmu_x86_64=0x1F
    helper_le_ldul_mmu_x86_64=0x1F
    helper_le_ldq_mmu_x86_64=0x1D
    helper_ret_stb_mmu_x86_64=0x8
    helper_le_stw_mmu_x86_64=0xE
    helper_le_stl_mmu_x86_64=0xD
    helper_le_stq_mmu_x86_64=0xB)
set(QZ_ENGINE_CHECK_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})

# The names of the functions that the intercept takes over.
function(qz_engine_wrapped_names result)
    list(TRANSFORM QZ_ENGINE_WRAPPED_FUNCTIONS REPLACE "=.*" "" OUTPUT_VARIABLE names)
    set(${result} ${names} PARENT_SCOPE)
endfunction()

# Why the archive's functions differ from those that the intercept knows, or nothing where they do not.
function(qz_compare_wrapped_functions result library)
    qz_engine_wrapped_names(names)
    list(JOIN names "|" alternatives)
    execute_process(COMMAND ${CMAKE_NM} -S --defined-only ${library}
                    COMMAND grep -wE "${alternatives}"
                    OUTPUT_VARIABLE table ERROR_QUIET)
    foreach(entry IN LISTS QZ_ENGINE_WRAPPED_FUNCTIONS)
        string(REPLACE "=" ";" entry ${entry})
        list(GET entry 0 name)
        list(GET entry 1 expected)
        string(REGEX MATCHALL "[0-9a-f]+ [0-9a-f]+ T ${name}\n" definitions "${table}")
        list(LENGTH definitions count)
        if(count EQUAL 0)
            set(${result} "it does not define ${name}" PARENT_SCOPE)
            return()
        elseif(count GREATER 1)
            set(${result} "it defines ${name} ${count} times" PARENT_SCOPE)
            return()
        endif()
        string(REGEX REPLACE "^[0-9a-f]+ ([0-9a-f]+) .*" "0x\\1" size "${definitions}")
        math(EXPR size "${size}" OUTPUT_FORMAT HEXADECIMAL)
        math(EXPR expected "${expected}" OUTPUT_FORMAT HEXADECIMAL)
        if(NOT size STREQUAL expected)
            set(${result} "its ${name} is ${size} bytes, not ${expected}" PARENT_SCOPE)
            return()
        endif()
    endforeach()
    set(${result} "" PARENT_SCOPE)
endfunction()

# Why probe.cpp, built against the archive, finds that the archive does not fit, or nothing where it fits.
function(qz_run_engine_probe result library headers)
    set(arguments)
    if(ARGC GREATER 3)
        set(arguments ARGS ${ARGV3})
    endif()
    set(bindir ${CMAKE_BINARY_DIR}/engine_check)
    try_run(ran built ${bindir} ${QZ_ENGINE_CHECK_DIRECTORY}/probe.cpp
            CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${QZ_ENGINE_CHECK_DIRECTORY}/../../..;${headers}"
            LINK_OPTIONS -Wl,--wrap=calloc -pthread
            LINK_LIBRARIES ${library} m
            CXX_STANDARD 20
            COMPILE_OUTPUT_VARIABLE build_output
            RUN_OUTPUT_VARIABLE verdict
            ${arguments})
    string(STRIP "${verdict}" verdict)
    if(NOT built)
        file(WRITE ${bindir}/probe_build.log "${build_output}")
        set(${result} "the probe does not build against it (see ${bindir}/probe_build.log)" PARENT_SCOPE)
    elseif(ran EQUAL 0 AND verdict STREQUAL "fits")
        set(${result} "" PARENT_SCOPE)
    elseif(NOT verdict STREQUAL "")
        set(${result} "${verdict}" PARENT_SCOPE)
    else()
        set(${result} "the probe ended with ${ran}" PARENT_SCOPE)
    endif()
endfunction()

# qz_check_engine(<fits> <reason> LIBRARY <archive> HEADERS <directory> [SWITCH_OFFSET <byte>]): sets <fits> to TRUE
# where the archive fits the intercept, and otherwise to FALSE, with <reason> saying which check it fails. The headers
# are those of the archive; SWITCH_OFFSET has the probe try another byte of the engine's state in place of the switch.
function(qz_check_engine fits reason)
    cmake_parse_arguments(PARSE_ARGV 2 arg "" "LIBRARY;HEADERS;SWITCH_OFFSET" "")
    set(inputs ${arg_LIBRARY} ${QZ_ENGINE_CHECK_DIRECTORY}/probe.cpp ${QZ_ENGINE_CHECK_DIRECTORY}/../stop_switch.h
               ${QZ_ENGINE_CHECK_DIRECTORY}/check_engine.cmake)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${inputs}) # a change of any checks again
    set(key)
    foreach(input ${inputs})
        file(MD5 ${input} sum)
        string(APPEND key ${sum})
    endforeach()
    string(APPEND key "${arg_LIBRARY};${arg_HEADERS};${arg_SWITCH_OFFSET}")
    file(MD5 ${arg_LIBRARY} library_sum)
    if(NOT QZ_ENGINE_CHECK_KEY STREQUAL key)
        qz_compare_wrapped_functions(why ${arg_LIBRARY})
        if(why STREQUAL "")
            qz_run_engine_probe(why ${arg_LIBRARY} ${arg_HEADERS} ${arg_SWITCH_OFFSET})
        endif()
        set(QZ_ENGINE_CHECK_REASON "${why}" CACHE INTERNAL "Why the emulator library does not fit the intercept")
        set(QZ_ENGINE_CHECK_KEY "${key}" CACHE INTERNAL "What the kept verdict was reached for")
        set(QZ_ENGINE_CHECK_LIBRARY_SUM "${library_sum}" CACHE INTERNAL "The contents that the verdict was reached for")
    endif()
    if(QZ_ENGINE_CHECK_REASON STREQUAL "")
        set(${fits} TRUE PARENT_SCOPE)
        set(${reason} "" PARENT_SCOPE)
    else()
        set(${fits} FALSE PARENT_SCOPE)
        set(${reason} "${QZ_ENGINE_CHECK_REASON}" PARENT_SCOPE)
    endif()
endfunction()

# qz_prove_engine_at_build(<target> LIBRARY <archive>): has each build prove, before <target> is built, that the archive
# is the one that the kept verdict was reached for, by its contents. Where it is not, the build stops with the reason,
# and the next build configures again and so checks the archive anew: the step marks a file that the configure
# depends on.
function(qz_prove_engine_at_build target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "LIBRARY" "")
    set(mark ${CMAKE_BINARY_DIR}/engine_check/library_seen_by_build.md5)
    if(NOT EXISTS ${mark})
        file(WRITE ${mark} "${QZ_ENGINE_CHECK_LIBRARY_SUM}\n")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${mark})
    add_custom_target(qz_engine_proof
                      COMMAND ${CMAKE_COMMAND} -DLIBRARY=${arg_LIBRARY} -DCHECKED_SUM=${QZ_ENGINE_CHECK_LIBRARY_SUM}
                              -DMARK=${mark} -P ${QZ_ENGINE_CHECK_DIRECTORY}/prove_library.cmake
                      COMMENT "Comparing ${arg_LIBRARY} with the archive that passed the check for the intercept"
                      VERBATIM)
    add_dependencies(${target} qz_engine_proof)
endfunction()
