# Rules that build 32-bit code with our own tools.

set(QZ_LIBRARY_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
set(QZ_SYSTEM_DIRECTORY ${CMAKE_BINARY_DIR}/system32)
file(MAKE_DIRECTORY ${QZ_LIBRARY_DIRECTORY} ${QZ_SYSTEM_DIRECTORY})

# Further arguments are options of the assembler.
function(qz_assemble object source)
    add_custom_command(OUTPUT ${object} COMMAND zasm32 ${source} ${ARGN} ,${object} DEPENDS zasm32 ${source} VERBATIM)
endfunction()

# Further arguments are the objects and libraries that go into it.
function(qz_make_library library)
    add_custom_command(OUTPUT ${library} COMMAND vlink32 --library ${library} ${ARGN} DEPENDS vlink32 ${ARGN} VERBATIM)
endfunction()

# Links NAME.DLL into the system directory, with its import library NAME.lib beside it; DEFINITIONS names a
# module-definition file, for exports that the objects do not define.
function(qz_link_system_dll name)
    cmake_parse_arguments(DLL "" "BASE;DEFINITIONS" "OBJECTS;IMPORTS" ${ARGN})
    list(TRANSFORM DLL_IMPORTS REPLACE ".+" "${QZ_SYSTEM_DIRECTORY}/\\0.lib")
    list(JOIN DLL_OBJECTS "\" \"" objects)
    list(JOIN DLL_IMPORTS "\" \"" libraries)
    set(output ${QZ_SYSTEM_DIRECTORY}/${name})
    set(response ${CMAKE_CURRENT_BINARY_DIR}/${name}.rsp)
    set(definitions "")
    if(DLL_DEFINITIONS)
        set(definitions "\"${DLL_DEFINITIONS}\"\n")
    endif()
    file(CONFIGURE OUTPUT ${response}
         CONTENT "\"${objects}\"\n${output}.DLL\n/Tpd/Gi/B:${DLL_BASE}\n\"${libraries}\"\n${definitions}")
    add_custom_command(OUTPUT ${output}.DLL ${output}.lib COMMAND vlink32 @${response}
                       DEPENDS vlink32 ${response} ${DLL_OBJECTS} ${DLL_IMPORTS} ${DLL_DEFINITIONS} VERBATIM)
endfunction()
