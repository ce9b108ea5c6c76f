// What the rest of the compiler tells the precompiled-header phase while the leading headers of a unit are compiled.
#pragma once

#include "compiler/core/base/source_position.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qz {

// A pragma whose effect must be repeated when the header set is loaded.
struct PragmaEffect {
    char type; // '+', '-' or '.' for a warning, '=' for an option, '*' for the package flags
    std::string text;
};

struct IncludedFileStamp {
    std::string name;
    uint32_t age;
};

enum class HeaderContent : uint8_t { initialized_data, code };

// The first thing in the headers that keeps them from being precompiled.
struct HeaderStop {
    HeaderContent content;
    SourcePosition position;
};

struct HeaderNotes {
    bool has_leading_directives = false; // some are still to be compiled
    bool records_included_files = false;
    bool records_pragma_effects = false;
    bool needs_assembler = false;
    std::vector<IncludedFileStamp> included_files;
    std::vector<PragmaEffect> pragma_effects;
    std::optional<HeaderStop> stop;
};

extern HeaderNotes header_notes;

void note_included_file();
void note_warn_effect(char setting, std::string_view id);
void note_option_effect(std::string_view word);
void note_package_effect(uint32_t flags);
void note_inline_pragma();
void note_code_in_header();
void note_data_in_header();

// With the main source open and nothing read: loads a header set for its leading directives, or prepares to write one.
void begin_header_phase();

// After a fatal message: a file that is being written is removed.
void abandon_pch_file();
void end_pch_unit();

// Goes on with the directives that the pre-scan took from the main file; called whenever that file is current again.
void process_leading_directives();

} // namespace qz
