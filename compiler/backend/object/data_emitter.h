// How the whole compiler places static data: it defines segments, makes one current, and appends to it. With -S the
// same calls write assembler text, and the segments only count their bytes.
#pragma once

#include "compiler/backend/entry_table.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace qz {

enum class SegmentUse : uint8_t { code, data, uninitialized, debug };

struct SegmentNames {
    std::string_view segment;
    std::string_view group; // empty for none
    std::string_view class_name;
};

// Finds the segment of that name or makes it.
SegmentId define_segment(SegmentUse use, int alignment, const SegmentNames& names);

// A segment of its own for one symbol, inside `base`, of which the linker keeps one copy. It takes the next free
// number, so check `virtual_segments_exhausted` first. The result is `no_segment_id` when the name is taken.
SegmentId define_virtual_segment(SegmentId base, int alignment, std::string_view name);
bool virtual_segments_exhausted();

// Returns the segment that was current. `no_segment_id` changes nothing.
SegmentId select_segment(SegmentId segment);

SegmentId current_segment_id();
uint32_t segment_offset(SegmentId segment); // where its next byte goes
uint32_t current_segment_offset();
bool any_segment_has_data();

// No further than the segment itself is aligned.
void align_segment(int alignment);

// Places the symbol here and stores the segment and the offset in it. What follows, up to the next symbol, alignment or
// change of segment, is its data.
void define_symbol_label(SymbolRecord* symbol);

void emit_data_byte(uint8_t value);
void emit_data_word(uint16_t value);
void emit_data_dword(uint32_t value);
void emit_data_bytes(std::span<const uint8_t> bytes);
void reserve_data_bytes(uint32_t count); // zeros
void emit_symbol_address(SymbolRecord* symbol, int32_t addend = 0);
void emit_far_address(SymbolRecord* symbol, uint32_t addend = 0); // the offset and a selector
void emit_initializer_value(ExprNode* value, InitializerTarget target = InitializerTarget::current_segment);

// Selects a segment for as long as it lives, and the previous one again unless the compile is being abandoned.
class SegmentSelection {
public:
    explicit SegmentSelection(SegmentId segment) : previous_(select_segment(segment)) {}
    SegmentSelection(const SegmentSelection&) = delete;
    SegmentSelection& operator=(const SegmentSelection&) = delete;
    ~SegmentSelection() noexcept(false);

private:
    SegmentId previous_;
};

} // namespace qz
