// The segments into which a unit's code and data go, and their names.
#pragma once

#include "compiler/backend/object/segment_id.h"
#include "compiler/core/base/forward.h"

#include <string>

namespace qz {

struct SegmentNameSet {
    std::string segment;
    std::string group; // empty for none
    std::string class_name;
};

struct CurrentSegments {
    SegmentId code = no_segment_id;        // where new functions go; `#pragma codeseg` changes it
    SegmentId active_code = no_segment_id; // that of the function being compiled
    SegmentId data = no_segment_id;
    SegmentId bss = no_segment_id; // the data segment when the unit has none of its own
    SegmentId default_code = no_segment_id;
    SegmentNameSet code_names; // of the default code segment

    // With debug information.
    SegmentId debug_symbols = no_segment_id;
    SegmentId debug_types = no_segment_id;
    SegmentId debug_names = no_segment_id;
    SegmentId browse = no_segment_id;
    SegmentId browse_files = no_segment_id;

    std::string base_name;   // of the main source file
    std::string output_name; // of the object or assembler file

    SegmentId tls = no_segment_id;
    SegmentId far_data = no_segment_id;
    int next_far_data_number = 5;
};

extern CurrentSegments current_segments;

// Starts the back end on the unit and defines its first segments. ensure_output_segments calls it.
void open_default_segments(std::string_view main_file_name);

int code_segment_alignment();

// These define their segment on first use.
SegmentId tls_segment();
SegmentId far_data_segment(uint32_t bytes_needed);

// The start-up code calls these functions by ascending priority, and the exit code in reverse.
void add_startup_table_entry(uint8_t priority, SymbolRecord* function);
void add_exit_table_entry(uint8_t priority, SymbolRecord* function);

} // namespace qz
