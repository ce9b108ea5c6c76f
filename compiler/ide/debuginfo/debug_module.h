// What the reader keeps of one loaded image: its sections, directory, compile units, files, names, types and global
// symbols. Everything here was checked when it was read: every offset lies in the file, every count fits its
// subsection, every name and file number is in range or was replaced by 0.
#pragma once

#include "compiler/ide/debuginfo/debug_file.h"
#include "compiler/ide/debuginfo/debug_symbol.h"

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace qz::debuginfo {

// The head of a module's directory of subsections: the sizes of itself and of one entry, and the number of entries.
struct DebugDirectoryHeader {
    uint16_t header_size;
    uint16_t entry_size;
    uint32_t entry_count;
};

struct DebugDirectoryEntry {
    uint16_t kind;
    uint16_t module;
    uint64_t position; // absolute, in the file
    uint32_t size;
};

struct SegmentEntry {
    uint16_t segment;
    uint32_t start; // address
    uint32_t length;
};

struct CodeRange {
    uint32_t start, end; // addresses, the end not included
    uint16_t segment;
};

struct SourceFileRecord {
    uint32_t name = 0;
    std::vector<uint64_t> line_tables; // absolute positions, one for each range
    std::vector<CodeRange> ranges;
};

struct BlockNode {
    BlockNode* parent = nullptr;
    std::vector<std::unique_ptr<BlockNode>> children;
    struct ProcedureEntry* procedure = nullptr;
    uint32_t record_offset = 0;  // in the unit's symbols
    uint32_t start = 0, end = 0; // the end included
};

struct CompileUnitRecord;

struct ProcedureEntry {
    uint32_t record_offset = 0, end_offset = 0; // in the unit's symbols
    uint16_t kind = 0;
    uint32_t start = 0, end = 0; // the end included
    TypeIndex type = 0;
    uint32_t name = 0;
    uint32_t browse_offset = 0;
    std::unique_ptr<BlockNode> tree;
    CompileUnitRecord* unit = nullptr;
};

struct DataEntry {
    uint32_t record_offset = 0;
    uint32_t address = 0; // for a constant, its value
    TypeIndex type = 0;
    uint32_t name = 0;
    uint32_t browse_offset = 0;
    uint16_t flags = 0; // symbol_flag::constant or symbol_flag::thread_local_variable
};

struct CompileUnitRecord {
    uint32_t name = 0;
    std::vector<SegmentEntry> segments;
    uint64_t source_position = 0;
    uint32_t source_size = 0;
    uint64_t symbols_position = 0;
    uint32_t symbols_size = 0;
    std::vector<CodeRange> ranges;
    std::vector<SourceFileRecord> files;
    uint32_t first_file = 0; // the global number of its first file, less one
    // Built when first asked for, from the symbols that are then kept in memory.
    bool tables_read = false;
    platform::Bytes symbols;
    std::vector<DataEntry> data;
    std::vector<std::unique_ptr<ProcedureEntry>> procedures;
    uint8_t language = 1;
    uint16_t using_count = 0;
    uint32_t using_offset = 0; // in the symbols
    int slot = -1;
    std::vector<uint32_t> browse_files; // name indices of the files that its browse references use
};

struct FileEntry {
    int64_t name = 0; // negative while hidden
    std::optional<std::string> override_text;
    CompileUnitRecord* unit = nullptr;
};

struct SourceLineBitmap {
    int64_t name = 0;
    uint32_t lowest = 0, highest = 0;
    std::vector<uint8_t> bits;
};

// An enumerator of a module, found by its name: the enumeration that declares it (qualified), the class that declares
// the enumeration (0: none), the enumeration's name and the enumerator's value.
struct NamedEnumerator {
    TypeIndex enumeration = 0;
    TypeIndex enclosing_class = 0;
    uint32_t enumeration_name = 0;
    uint32_t value = 0;
};

struct DebugModule {
    int reference_count = 0;
    uint32_t stamp = 0; // distinct for every load, so that what was read from an earlier one is known to be stale
    std::string file_name;
    DebugFile file;
    uint64_t age = 0;
    uint32_t signature = 0;
    bool sections_stored = false;
    bool active = false;
    uint64_t base = 0;
    std::vector<uint32_t> section_starts{0}, section_ends{0}; // from 1
    std::vector<DebugDirectoryEntry> directory;

    // Names, numbered from 1: `name_offsets[i - 1]` is where the text of name i starts in `name_pool`.
    platform::Bytes name_pool;
    std::vector<uint32_t> name_offsets;
    std::vector<uint8_t> name_lengths;

    // Types: the subsection in memory and where each record starts in it.
    platform::Bytes types;
    std::vector<uint32_t> type_offsets;
    std::deque<std::array<uint8_t, 34>> synthesised_types;
    // The definition found for each class, structure or union that the module's units only declare.
    std::unordered_map<uint32_t, TypeIndex> type_definitions;
    // The enumerators of all its enumerations by their names, gathered when a name is first looked up among them.
    std::optional<std::unordered_multimap<std::string, NamedEnumerator>> enumerators;

    // Global symbols: buckets of the hash table, the ordinary and the typedef list.
    std::deque<DebugSymbol> global_storage;
    std::vector<DebugSymbol*> buckets;
    std::vector<DebugSymbol*> ordinary;
    std::vector<DebugSymbol*> typedefs;

    std::vector<std::unique_ptr<CompileUnitRecord>> units;
    std::vector<FileEntry> files; // from 1; entry 0 unused
    std::optional<SourceLineBitmap> bitmap;

    // The line table read last.
    uint64_t line_table_position = 0;
    std::vector<uint32_t> line_offsets;
    std::vector<uint16_t> line_numbers;

    uint64_t browse_position = 0;
    uint32_t browse_size = 0;

    uint32_t image_base = 0;
    bool has_symbols = false;
    bool names_compare_exactly = true;
    uint32_t import_start = 0, import_end = 0;
    uint32_t entry_address = 0;
};

} // namespace qz::debuginfo
