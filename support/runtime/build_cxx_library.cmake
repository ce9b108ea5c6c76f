# Compiles cxx/*.cpp with COMPILER into cxx.lib. With TOLERANT, which is for work on a compiler that is not whole, a
# source that does not compile is left out, so that C programs can still be linked.

file(GLOB sources ${CMAKE_CURRENT_LIST_DIR}/cxx/*.cpp)
foreach(source ${sources})
    cmake_path(GET source STEM name)
    execute_process(COMMAND ${COMPILER} -q -c -I${ROOT} -ocxx_${name}.obj ${source}
                    TIMEOUT 60 RESULT_VARIABLE status OUTPUT_VARIABLE messages ERROR_VARIABLE messages)
    if(status EQUAL 0)
        list(APPEND objects cxx_${name}.obj)
    elseif(TOLERANT)
        message(STATUS "${name}.cpp is left out of the run-time library (${status})\n${messages}")
    else()
        message(FATAL_ERROR "${name}.cpp: ${status}\n${messages}")
    endif()
endforeach()

execute_process(COMMAND ${LINKER} --library cxx.lib ${objects} RESULT_VARIABLE status)
if(NOT status EQUAL 0 AND TOLERANT)
    execute_process(COMMAND ${LINKER} --library cxx.lib)
elseif(NOT status EQUAL 0)
    message(FATAL_ERROR "cxx.lib could not be made")
endif()
