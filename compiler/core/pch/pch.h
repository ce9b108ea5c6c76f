// What the rest of the compiler tells the precompiled-header phase while the leading headers of a unit are compiled.
#pragma once

#include "compiler/core/base/forward.h"
#include "compiler/core/base/source_position.h"
#include "compiler/core/preprocess/source_files.h"
#include "platform/files.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qz {

// Stored in the file.
enum class EffectType : char {
    warning_on = '+',
    warning_off = '-',
    warning_initial = '.',
    option = '=',
    package = '*',
};

// A pragma whose effect must be repeated when the header set is loaded.
struct PragmaEffect {
    EffectType type;
    std::string text;
};

struct IncludedFileStamp {
    uint32_t fingerprint;
    uint32_t age;
    std::string name;

    bool operator==(const IncludedFileStamp&) const = default;
};

IncludedFileStamp stamp_of(const std::string& file_name);

// How an #include of the headers found its file. The same directive may find another file under another include path,
// and the same name another file from another working directory, so a set is used only where each search finds the
// very file that it found when the set was made.
struct IncludeLookup {
    static constexpr uint32_t in_main_source = UINT32_MAX;

    std::string written_name;
    IncludeForm form;
    std::string found_name;
    platform::FileIdentity found_file;  // all zero when no file on the disk holds it, only the host
    uint32_t includer = in_main_source; // the lookup that found the file that holds the directive

    bool operator==(const IncludeLookup&) const = default;
};

enum class HeaderContent : uint8_t { initialized_data, code };

// The first thing in the headers that keeps them from being precompiled.
struct HeaderStop {
    HeaderContent content;
    SourcePosition position;
};

struct HeaderNotes {
    bool is_recording = false; // a header set is going to be written
    bool needs_assembler = false;
    std::vector<IncludedFileStamp> included_files;
    std::vector<IncludeLookup> include_lookups;
    std::vector<uint32_t> lookup_of_open_file; // by include depth: the lookup that found the file open there
    std::vector<PragmaEffect> pragma_effects;
    std::optional<HeaderStop> stop;
};

extern HeaderNotes header_notes;

void note_included_file();
// After the search of an #include that was made in the file open at `includer_depth`.
void note_include_lookup(IncludeLookup lookup, size_t includer_depth, bool is_opened);
void note_warn_effect(char setting, std::string_view id);
void note_option_effect(std::string_view word);
void note_package_effect(uint32_t flags);
void note_inline_pragma();
void note_code_in_header();
void note_data_in_header();

// With the main source open and nothing read: loads a header set for its leading directives, or prepares to write one.
void begin_header_phase();

// The segments that every unit has are defined; a header that adds another cannot be precompiled.
void note_default_segments();

// Whether the pre-scan has taken the current line.
bool is_prescanned_line();

// The scanner has reached input.end_of_headers_line, and later the parser a `;` between two declarations.
void pass_end_of_headers();
void note_file_level_semicolon();

// A class that the header set only declares is being defined.
void note_class_definition(TypeRecord* type);

// At the end of the source, and after a fatal message.
void end_header_phase();
void abandon_pch_file();

} // namespace qz
