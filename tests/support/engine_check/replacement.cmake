# A build of qzrun whose emulator library is replaced behind its back, as a package upgrade does: the new archive,
# which the check refuses, comes with an older time than the build's files. The build must not link the intercept
# against it without a word. Set: SOURCE, the project's sources; LIBRARY, the emulator's archive; WORK, a folder that it
# empties; GENERATOR, CXX, AR and NM, the tools of the build that runs this.
function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
    string(REGEX REPLACE "[ \n]+" " " output "${output}") # CMake breaks its messages where a path's length has it
    set(status ${status} PARENT_SCOPE)
    set(output "${output}" PARENT_SCOPE)
endfunction()

# Builds qzrun: whether it links, and whether it links the intercept.
function(build_qzrun)
    run(${CMAKE_COMMAND} --build ${WORK}/build -j 4 --target qzrun)
    set(output "${output}" PARENT_SCOPE)
    set(built FALSE PARENT_SCOPE)
    set(intercepted FALSE PARENT_SCOPE)
    if(NOT status EQUAL 0 OR NOT EXISTS ${WORK}/build/bin/qzrun)
        return()
    endif()
    set(built TRUE PARENT_SCOPE)
    run(${NM} --defined-only ${WORK}/build/bin/qzrun)
    if(output MATCHES "__wrap_x86_cpu_tlb_fill_x86_64")
        set(intercepted TRUE PARENT_SCOPE)
    endif()
endfunction()

function(fail what)
    message(FATAL_ERROR "${what}:\n${output}")
endfunction()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/library)
set(copy ${WORK}/library/libunicorn.a)
file(COPY_FILE ${LIBRARY} ${copy})
run(touch -d 2022-12-24 ${copy})

# With no optimization, and only what qzrun needs, the build stays short.
run(${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/build -G ${GENERATOR} --log-level=WARNING -DCMAKE_CXX_COMPILER=${CXX}
    -DCMAKE_BUILD_TYPE=None -DUNICORN=${copy} -DQZ_UNICORN_INTERCEPT=)
if(NOT status EQUAL 0)
    fail("the configure fails")
endif()
build_qzrun()
if(NOT built OR NOT intercepted)
    fail("qzrun, built against the sound library, should link the intercept")
endif()

# An archive that defines a wrapped function twice, with the old time.
file(WRITE ${WORK}/twice.cpp "extern \"C\" void x86_cpu_tlb_fill_x86_64() {}\n")
run(${CXX} -c ${WORK}/twice.cpp -o ${WORK}/twice.o)
run(${AR} q ${copy} ${WORK}/twice.o)
run(touch -d 2022-12-24 ${copy})
file(REMOVE ${WORK}/build/bin/qzrun)

build_qzrun()
if(intercepted)
    fail("qzrun links the intercept against an archive that the check never saw")
elseif(built AND NOT output MATCHES "does not fit the intercept: it defines x86_cpu_tlb_fill_x86_64 2 times")
    fail("qzrun links without the intercept, but the build does not say why")
elseif(NOT built AND NOT output MATCHES "not the one that passed the check")
    fail("the build stops without the reason")
endif()
# A build that stopped has the next one check the archive anew, which refuses it.
if(NOT built)
    build_qzrun()
    if(NOT built OR intercepted OR NOT output MATCHES "it defines x86_cpu_tlb_fill_x86_64 2 times")
        fail("the build after the stop should check the archive again and link qzrun without the intercept")
    endif()
endif()
message(NOTICE "qzrun links the intercept against the sound archive, and the replaced one stops the build")
