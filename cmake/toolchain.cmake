# How everything is compiled and linked, and where it lands.

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)

if(NOT CMAKE_BUILD_TYPE)
    set(CMAKE_BUILD_TYPE Release)
endif()
set(CMAKE_CXX_FLAGS_RELEASE "-O2")

find_program(CCACHE ccache)
if(CCACHE)
    set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE})
endif()
find_program(MOLD mold)
if(MOLD)
    add_link_options(-fuse-ld=mold -Wl,--no-threads) # the build runs enough links side by side
endif()

include_directories(${CMAKE_SOURCE_DIR})
# g++ 12 sees overlapping copies in sound uses of std::string when it optimizes.
add_compile_options(-Wall -Wextra -Werror -Wno-restrict)
add_link_options(-Wl,--build-id) # a precompiled header is tied to the build that wrote it

if(QZ_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
    # Relocating the sanitizers' tables would be a third of each short run.
    string(APPEND CMAKE_EXE_LINKER_FLAGS " -no-pie")
    # Without position independence mold can start the read-only-after-relocation range a few bytes below its
    # segment, on a page that is not mapped, and the loader then refuses the program; the sanitized build goes
    # without that range.
    if(MOLD)
        string(APPEND CMAKE_EXE_LINKER_FLAGS " -Wl,-z,norelro")
    endif()
endif()
