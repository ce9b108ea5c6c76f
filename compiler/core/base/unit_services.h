// What the compile driver does for the scanner and the parsers while a unit is read.
#pragma once

#include "compiler/core/base/forward.h"

#include <string>
#include <string_view>

namespace qz {

// The local time at which the compile began, for __DATE__ and __TIME__.
struct CompileTime {
    int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

extern CompileTime compile_time;

// Closes a source file that can be opened again later, to make room for another file. False when there is none.
bool release_source_handle();

// Opens the output and its segments unless they are open already; that ends the time for switches like -v and -z.
void ensure_output_segments();

// Notes a file that the object depends on, also before the output is open.
void note_dependency(std::string_view file_name);

} // namespace qz
