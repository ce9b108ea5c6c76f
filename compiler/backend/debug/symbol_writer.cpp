// The fields of symbol records, in object form and in assembler text.
#include "compiler/backend/debug/symbol_writer.h"

#include "compiler/backend/debug/debug_names.h"
#include "compiler/backend/listing/listing.h"
#include "compiler/backend/object/output_file.h"
#include "compiler/backend/object/segment.h"
#include "compiler/core/base/state.h"
#include "compiler/core/options/options.h"
#include "compiler/core/target/output_segments.h"

namespace qz::backend {
namespace {

struct SymbolWriterState {
    uint32_t patch_count = 0;
};

SymbolWriterState writer;
const StateRegion writer_region{writer};

const Leaf& generated_function()
{
    return function_code().leaf->as<Leaf>();
}

SegmentRecord& symbol_segment()
{
    return segment_by_id(current_segments.debug_symbols);
}

} // namespace

bool start_debug_info()
{
    if (!CONFIG.debug_info || current_segments.debug_symbols == no_segment_id)
        return false;
    if (symbol_segment().size != 0)
        return true;
    if (writes_browse_entries()) {
        select_segment(current_segments.browse);
        emit_data_dword(debug_format::browse_signature);
    }
    select_segment(current_segments.debug_symbols);
    emit_data_dword(debug_format::symbols_signature);
    return true;
}

void ReservedField::patch(uint32_t value) const
{
    symbol_segment().patch_integer(offset, value, width);
    if (CONFIG.assembly_output)
        put_asm("?patch", patch_number, "\tequ\t", value, "\r\n");
}

void patch_code_distance(const ReservedField& field, const CodePlace& from, const CodePlace& to)
{
    if (CONFIG.assembly_output)
        put_asm("?patch", field.patch_number, "\tequ\t", to.label, '-', from.label, "\r\n");
    else
        field.patch(to.offset - from.offset);
}

CodePlace CodePlace::function_start()
{
    return {0, CONFIG.assembly_output ? symbol_asm_name(generated_function().symbol) : ""};
}

CodePlace CodePlace::at(const CodeLabel& label)
{
    return {label.offset, "@" + std::to_string(label.number)};
}

CodePlace CodePlace::of_line(size_t line)
{
    const FunctionCode& code = function_code();
    return {code.lines[line].offset, "?live" + std::to_string(generated_function().segment) + "@" +
                                         std::to_string(code.live_label_number(line))};
}

SymbolWriter::SymbolWriter(debug_format::SymbolRecordKind kind, std::optional<uint16_t> length)
{
    select_segment(current_segments.debug_symbols);
    if (length)
        u16(*length);
    else
        length_field_ = reserve(sizeof(uint16_t));
    u16(static_cast<uint16_t>(kind));
}

void SymbolWriter::end()
{
    if (length_field_)
        length_field_->patch(symbol_segment().size - length_field_->offset - length_field_->width);
}

void SymbolWriter::counted(std::string_view text)
{
    platform::ByteWriter bytes;
    bytes.counted(text);
    emit_data_bytes(bytes.data());
}

void SymbolWriter::name(std::string_view text)
{
    u32(add_debug_name(text));
}

void SymbolWriter::numeric(uint32_t value)
{
    platform::ByteWriter bytes;
    debug_format::put_numeric(bytes, value);
    emit_data_bytes(bytes.data());
}

void SymbolWriter::code_distance(const CodePlace& from, const CodePlace& to)
{
    if (CONFIG.assembly_output)
        put_asm("\tdd\t", to.label, '-', from.label, "\r\n");
    symbol_segment().put_integer(to.offset - from.offset, sizeof(uint32_t));
}

void SymbolWriter::code_address(const CodePlace& place)
{
    if (CONFIG.assembly_output)
        put_asm("\tdf\t", place.label, "\r\n");
    put_far_address(generated_function(), place.offset);
}

ReservedField SymbolWriter::reserve(int width)
{
    ReservedField field{symbol_segment().size, ++writer.patch_count, width};
    if (CONFIG.assembly_output)
        put_asm(width == sizeof(uint16_t) ? "\tdw\t" : "\tdd\t", "?patch", field.patch_number, "\r\n");
    symbol_segment().fill(0, width);
    return field;
}

} // namespace qz::backend
