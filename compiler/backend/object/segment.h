// The segments of a unit as the back end keeps them until the object module is written: the bytes of each, the places
// in them that the linker completes, and the source lines of code.
#pragma once

#include "compiler/backend/object/data_emitter.h"
#include "compiler/backend/tree/node.h"

#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

namespace qz::backend {

enum class FixupKind : uint8_t {
    address,       // the target's address is added to the dword
    self_relative, // its distance from the end of the dword is
    far_address,   // as `address`, followed by a word for the selector
};

constexpr int fixup_width(FixupKind kind)
{
    return kind == FixupKind::far_address ? 6 : 4;
}

struct SegmentFixup {
    uint32_t offset;
    FixupKind kind;
    const BackendNode* target; // a lasting `Leaf` or a persistent `LabelRecord`
};

struct LineRecord {
    uint32_t offset;
    SourcePosition position;
};

constexpr std::string_view debug_name_segment = "$$QNAMES";

// An index into the unit's one list of segment, group and class names, from 1.
using NameIndex = uint32_t;

struct SegmentRecord {
    SegmentId id = no_segment_id;
    SegmentUse use = SegmentUse::data;
    int alignment = 1;
    std::string name;

    SegmentRecord* base = nullptr; // of a virtual segment
    NameIndex name_index = 0;
    NameIndex class_index = 0;
    NameIndex group_index = 0; // 0 for no group

    uint32_t size = 0;
    bool keeps_bytes = true; // otherwise only the size counts
    std::vector<uint8_t> bytes;
    std::vector<SegmentFixup> fixups; // by offset
    std::vector<LineRecord> lines;    // by offset
    std::vector<Leaf*> symbols;       // by offset

    bool is_virtual() const { return base != nullptr; }
    bool is_debug_information() const { return name.starts_with('$'); }

    void put_bytes(std::span<const uint8_t> data);
    void put_integer(uint64_t value, int width);
    void fill(uint8_t byte, uint32_t count);
    void patch_integer(uint32_t offset, uint32_t value, int width);
    void add_fixup(uint32_t offset, FixupKind kind, const BackendNode* target);
};

struct SegmentGroup {
    NameIndex name_index;
    std::vector<SegmentRecord*> segments;
};

struct SegmentTable {
    std::deque<SegmentRecord> segments; // in the order of their definition
    std::vector<SegmentRecord*> named;  // by id, less one
    std::vector<SegmentRecord*> virtuals;
    std::unordered_map<std::string_view, SegmentRecord*> virtuals_by_name;
    std::vector<std::string> names;
    std::vector<SegmentGroup> groups;
    SegmentRecord* current = nullptr;
};

extern SegmentTable segment_table;

SegmentRecord& new_named_segment(SegmentUse use, int alignment, const SegmentNames& names);
SegmentRecord& new_virtual_segment(SegmentRecord& base, int alignment, std::string_view name);
SegmentRecord* find_named_segment(std::string_view name);
SegmentRecord* find_virtual_segment(std::string_view name);

// An unknown id, or no current segment, is an internal error.
SegmentRecord& segment_by_id(SegmentId id);
SegmentRecord& current_segment();

const std::string& segment_name_entry(NameIndex index);

// The position of the segment's group among those that are written, which are the groups of several segments; else 0.
uint32_t segment_group_of(const SegmentRecord& segment);

// The bytes of a floating constant as an object of the type holds them. `out` has room for ten.
void convert_float_constant(uint8_t* out, long double value, const BackendType* type);

// Emits the address of a leaf or a persistent label; that of a frame variable is its offset.
void emit_node_address(BackendNode& target, int32_t addend);

// Appends an offset and a selector to the current segment, and writes no assembler text for them.
void put_far_address(const Leaf& target, uint32_t addend);

// Ends the data of the symbol that was placed last.
void close_open_symbol();

// Does that and, in assembler text, closes the open segment.
void release_current_segment();

// In assembler text, the collected debug names.
void write_name_segment_text();

} // namespace qz::backend
