// Where in the source something stands, and the table that gives the unit's source files their numbers.
#pragma once

#include <cstdint>
#include <string_view>

namespace qz {

// Counted from 1 in the order of first use; 0 is no file.
using SourceFileId = uint32_t;

struct SourcePosition {
    uint32_t line = 0;
    SourceFileId file = 0; // 0 in code that the compiler makes up

    constexpr bool known() const { return file != 0; }
    constexpr bool operator==(const SourcePosition&) const = default;
};

// Finds the name, ignoring case, or enters it. Either way the file becomes the current one.
SourceFileId source_file_id(std::string_view name);

SourceFileId current_source_file_id();
void set_current_source_file(SourceFileId file);

// Null for an unknown file. The text lasts for the compile.
const char* source_file_name(SourceFileId file);

// For an unknown file, the name of the main source file, or "??".
const char* source_file_name_or_default(SourceFileId file);

// The highest id that has been given out.
SourceFileId source_file_count();

// Enters a file under the id that it had when a precompiled header was written. The main source file keeps its name.
void add_source_file_entry(SourceFileId file, std::string_view name);

} // namespace qz
