// The static data emitter. Every call appends to the current segment, whatever the output, so that offsets are the same
// in an object module and in assembler text; with -S it also writes the line that has the assembler do likewise.
#include "compiler/backend/object/data_emitter.h"

#include "compiler/backend/listing/listing.h"
#include "compiler/backend/object/output_file.h"
#include "compiler/backend/object/segment.h"
#include "compiler/backend/tree/leaves.h"
#include "compiler/backend/tree/node_builder.h"
#include "compiler/backend/x86/code_item.h"
#include "compiler/backend/x86/frame.h"
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/options/options.h"
#include "compiler/unit/queries/symbol_queries.h"
#include "platform/bytes.h"

#include <algorithm>

namespace qz {

using namespace backend;

namespace {

constexpr uint8_t nop_opcode = 0x90;
constexpr int code_alignment = 4;

struct EmitterState {
    Leaf* open_symbol = nullptr;             // its data is still being emitted
    SegmentRecord* listed_segment = nullptr; // its `segment` line has been written, its `ends` line not yet
    SegmentRecord* name_segment = nullptr;   // the debug names, which are listed as texts at the end
};

EmitterState emitter;
const StateRegion emitter_region{emitter};

bool is_listed()
{
    return CONFIG.assembly_output && segment_table.current != emitter.name_segment;
}

std::string_view alignment_name(int alignment)
{
    return alignment == 1 ? "byte" : alignment == 2 ? "word" : alignment == 16 ? "para" : "dword";
}

void write_segment_line(const SegmentRecord& segment)
{
    if (segment.is_virtual()) {
        write_segment_line(*segment.base);
        put_asm(segment.name, "\tsegment virtual\r\n");
    } else {
        put_asm(segment.name, "\tsegment ", alignment_name(segment.alignment), " public use32 '",
                segment_name_entry(segment.class_index), "'\r\n");
    }
}

void write_ends_line(const SegmentRecord& segment)
{
    put_asm(segment.name, "\tends\r\n");
    if (segment.is_virtual())
        write_ends_line(*segment.base);
}

void switch_listed_segment(SegmentRecord* segment)
{
    if (segment == emitter.listed_segment)
        return;
    if (emitter.listed_segment)
        write_ends_line(*emitter.listed_segment);
    if (segment)
        write_segment_line(*segment);
    emitter.listed_segment = segment;
}

void write_group_lines()
{
    for (const SegmentGroup& group : segment_table.groups) {
        if (group.segments.size() < 2)
            continue;
        put_asm(segment_name_entry(group.name_index), "\tgroup\t");
        for (size_t i = group.segments.size(); i-- > 0;)
            put_asm(group.segments[i]->name, i == 0 ? "\r\n" : ",");
    }
}

std::string label_directive(const SymbolRecord* symbol)
{
    return symbol->type->is_function() ? "\tproc\tnear\r\n" : "\tlabel\t" + std::string(asm_size_name(symbol)) + "\r\n";
}

// A table can name a label before the code generator has seen it.
uint32_t listing_number_of(LabelRecord& label)
{
    if (label.listing_number == 0) {
        if (!label.code_label)
            label.code_label = new_code_label();
        label.listing_number = label.code_label->number;
    }
    return label.listing_number;
}

void write_target_name(BackendNode& target)
{
    if (target.op == Op::code_label)
        put_asm('@', listing_number_of(target.as<LabelRecord>()));
    else if (target.as<Leaf>().storage == LeafStorage::argument_temporary)
        put_asm(target.as<Leaf>().name);
    else
        write_asm_symbol_name(target.as<Leaf>().symbol);
}

void write_quoted_name(std::string_view name)
{
    constexpr size_t piece_length = 128;
    put_asm("\tdb\t", name.size(), ",'");
    for (size_t i = 0; i < name.size(); ++i) {
        if (i != 0 && i % piece_length == 0)
            put_asm("'\r\n\tdb\t'");
        put_asm(name[i] == '\'' ? "''" : name.substr(i, 1));
    }
    put_asm("'\r\n");
}

} // namespace

SegmentId define_segment(SegmentUse use, int alignment, const SegmentNames& names)
{
    if (SegmentRecord* known = find_named_segment(names.segment))
        return known->id;
    SegmentRecord& segment = new_named_segment(use, use == SegmentUse::code ? code_alignment : alignment, names);
    if (segment.name == debug_name_segment)
        emitter.name_segment = &segment;
    if (CONFIG.assembly_output) {
        write_segment_line(segment);
        write_ends_line(segment);
    }
    return segment.id;
}

SegmentId define_virtual_segment(SegmentId base, int alignment, std::string_view name)
{
    return find_virtual_segment(name) ? no_segment_id : new_virtual_segment(segment_by_id(base), alignment, name).id;
}

bool virtual_segments_exhausted()
{
    return std::ssize(segment_table.virtuals) >= last_virtual_segment - virtual_segment_base;
}

SegmentId select_segment(SegmentId id)
{
    SegmentId previous = current_segment_id();
    bool is_released = CONFIG.assembly_output && !emitter.listed_segment;
    if (id == no_segment_id || (id == previous && !is_released))
        return previous;

    close_open_symbol();
    segment_table.current = &segment_by_id(id);
    if (CONFIG.assembly_output && previous == no_segment_id)
        write_group_lines();
    if (is_listed())
        switch_listed_segment(segment_table.current);
    return previous;
}

SegmentSelection::~SegmentSelection() noexcept(false)
{
    if (!jump_in_progress)
        select_segment(previous_);
}

SegmentId current_segment_id()
{
    return segment_table.current ? segment_table.current->id : no_segment_id;
}

uint32_t segment_offset(SegmentId segment)
{
    return segment_by_id(segment).size;
}

uint32_t current_segment_offset()
{
    return current_segment().size;
}

bool any_segment_has_data()
{
    return std::any_of(segment_table.segments.begin(), segment_table.segments.end(),
                       [](const SegmentRecord& segment) { return segment.size != 0; });
}

void align_segment(int alignment)
{
    close_open_symbol();
    if (alignment < 2)
        return;
    SegmentRecord& segment = current_segment();
    auto boundary = static_cast<uint32_t>(std::max(std::min(alignment, segment.alignment), 1));
    if (is_listed())
        put_asm("\talign\t", boundary, "\r\n");
    segment.fill(segment.use == SegmentUse::code ? nop_opcode : 0, (boundary - segment.size % boundary) % boundary);
}

void define_symbol_label(SymbolRecord* symbol)
{
    if (diagnostics.errors_reported)
        return;
    close_open_symbol();
    SegmentRecord& segment = current_segment();
    Leaf* leaf = symbol_leaf_node(symbol);
    leaf->type = backend_type_of(leaf->symbol->type); // it may have been incomplete at the first use
    leaf->storage = LeafStorage::in_unit;
    leaf->segment = segment.id;
    leaf->offset = static_cast<int32_t>(segment.size);
    segment.symbols.push_back(leaf);
    set_symbol_place(symbol, segment.id, segment.size);
    emitter.open_symbol = leaf;

    if (is_listed()) {
        write_asm_symbol_name(leaf->symbol);
        put_asm(label_directive(leaf->symbol));
    }
}

void emit_data_byte(uint8_t value)
{
    if (is_listed())
        put_asm("\tdb\t", value, "\r\n");
    current_segment().put_integer(value, sizeof value);
}

void emit_data_word(uint16_t value)
{
    if (is_listed())
        put_asm("\tdw\t", value, "\r\n");
    current_segment().put_integer(value, sizeof value);
}

void emit_data_dword(uint32_t value)
{
    if (is_listed())
        put_asm("\tdd\t", static_cast<int32_t>(value), "\r\n");
    current_segment().put_integer(value, sizeof value);
}

void emit_data_bytes(std::span<const uint8_t> bytes)
{
    constexpr size_t bytes_in_line = 16;
    for (size_t i = 0; is_listed() && i < bytes.size(); ++i) {
        bool ends_line = (i + 1) % bytes_in_line == 0 || i + 1 == bytes.size();
        put_asm(i % bytes_in_line == 0 ? "\tdb        " : ",", bytes[i], ends_line ? "\r\n" : "");
    }
    current_segment().put_bytes(bytes);
}

void reserve_data_bytes(uint32_t count)
{
    if (diagnostics.errors_reported || count == 0)
        return;
    if (is_listed())
        put_asm("\tdb\t", count, "\tdup(?)\r\n");
    current_segment().fill(0, count);
}

void emit_symbol_address(SymbolRecord* symbol, int32_t addend)
{
    if (symbol->kind == SymbolKind::label)
        emit_node_address(*persistent_label_of(symbol), addend);
    else
        emit_node_address(symbol->is_automatic() ? *frame_leaf(symbol) : *symbol_leaf_node(symbol), addend);
}

void emit_far_address(SymbolRecord* symbol, uint32_t addend)
{
    if (is_listed())
        put_asm("\tdf\t", symbol_asm_name(symbol->storage()), addend != 0 ? "+" + std::to_string(addend) : "", "\r\n");
    put_far_address(*symbol_leaf_node(symbol), addend);
}

namespace backend {

void emit_node_address(BackendNode& target, int32_t addend)
{
    // The address of a frame variable is its offset, which is settled on the spot.
    if (target.is_variable() && target.as<Leaf>().storage == LeafStorage::frame) {
        layout_parameters();
        assign_frame_slot(target.as<Leaf>());
        return emit_data_dword(static_cast<uint32_t>(target.offset + addend));
    }
    if (is_listed()) {
        put_asm("\tdd\t");
        write_target_name(target);
        if (addend != 0)
            put_asm('+', addend);
        put_asm("\r\n");
    }
    SegmentRecord& segment = current_segment();
    segment.add_fixup(segment.size, FixupKind::address, &target);
    segment.put_integer(static_cast<uint32_t>(addend), sizeof addend);
}

void put_far_address(const Leaf& target, uint32_t addend)
{
    SegmentRecord& segment = current_segment();
    segment.add_fixup(segment.size, FixupKind::far_address, &target);
    segment.put_integer(addend, fixup_width(FixupKind::far_address));
}

void close_open_symbol()
{
    Leaf* leaf = std::exchange(emitter.open_symbol, nullptr);
    if (!leaf || diagnostics.errors_reported)
        return;
    leaf->placed_size = current_segment().size - static_cast<uint32_t>(leaf->offset);
    if (CONFIG.check_frames && leaf->op != Op::function)
        reserve_data_bytes(1); // the memory checker's guard byte
    if (is_listed() && leaf->symbol->type->is_function())
        put_asm(symbol_asm_name(leaf->symbol), "\tendp\r\n");
}

void release_current_segment()
{
    close_open_symbol();
    switch_listed_segment(nullptr);
}

void write_name_segment_text()
{
    if (!emitter.name_segment || emitter.name_segment->size == 0)
        return;
    switch_listed_segment(emitter.name_segment);
    for (platform::ByteReader names(emitter.name_segment->bytes); !names.at_end();)
        write_quoted_name(names.counted());
    switch_listed_segment(nullptr);
}

} // namespace backend
} // namespace qz
