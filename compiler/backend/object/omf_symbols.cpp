// Which symbols an object module names, and the records that name them. All of them come from walks over the list of
// file-level symbols, so the same source always gives the same order.
#include "compiler/backend/object/omf_symbols.h"

#include "compiler/backend/backend.h"
#include "compiler/backend/object/object_names.h"
#include "compiler/backend/object/omf_record.h"
#include "compiler/backend/tree/node_builder.h"
#include "compiler/core/base/compilation.h"
#include "compiler/core/options/options.h"
#include "compiler/core/pragmas/pragma_state.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/unit/queries/symbol_queries.h"

namespace qz::backend {
namespace {

// Records that list symbols are cut soon after this length.
constexpr size_t full_record_length = 3835;

// How far into its symbol the exported address of a Pascal-family table lies.
constexpr uint32_t pascal_vtable_header_size = 76;
constexpr uint32_t type_info_header_size = 4;

constexpr SymbolFlags referenced_flags =
    SymbolFlag::communal | SymbolFlag::defined | SymbolFlag::assigned | SymbolFlag::used;

bool is_class_record(SymbolRecord* symbol)
{
    return is_pascal_vtable_symbol(symbol) || is_type_info_symbol(symbol);
}

bool is_own_class_record(SymbolRecord* symbol)
{
    return symbol->has_virtual_segment() && symbol->kind != SymbolKind::external && is_class_record(symbol);
}

bool is_declared_external(SymbolRecord* symbol)
{
    bool is_object_or_function = symbol->kind == SymbolKind::external || symbol->kind == SymbolKind::member;
    return is_object_or_function && symbol_linkage_class(symbol) == SymbolKind::external &&
           symbol->flags.has_any(referenced_flags) && !is_builtin_runtime_symbol(symbol);
}

void put_length(OmfRecordBuffer& record, omf::LengthPrefix prefix, uint32_t value, size_t width)
{
    record.u8(static_cast<uint8_t>(prefix));
    record.u32(value);
    record.truncate(record.size() - sizeof value + width);
}

void put_communal_number(OmfRecordBuffer& record, uint32_t value)
{
    if (value <= omf::max_short_length)
        record.u8(static_cast<uint8_t>(value));
    else if (value <= INT16_MAX)
        put_length(record, omf::LengthPrefix::two_bytes, value, 2);
    else
        put_length(record, omf::LengthPrefix::four_bytes, value, 4);
}

void put_virtual_segment_size(OmfRecordBuffer& record, uint32_t size)
{
    if (size > INT16_MAX && size <= UINT16_MAX)
        put_length(record, omf::LengthPrefix::two_bytes, size, 2);
    else if (size > UINT16_MAX && size >> 24 == 0)
        put_length(record, omf::LengthPrefix::three_bytes, size, 3);
    else
        put_communal_number(record, size);
}

void put_communal_size(OmfRecordBuffer& record, const SymbolRecord* symbol)
{
    if (symbol->segment > 0 && segment_by_id(symbol->segment).use == SegmentUse::uninitialized) {
        record.u8(static_cast<uint8_t>(omf::CommunalType::near_block));
        put_communal_number(record, known_size(symbol->type));
    } else {
        record.u8(static_cast<uint8_t>(omf::CommunalType::far_array));
        put_communal_number(record, total_element_count(symbol->type));
        put_communal_number(record, known_size(strip_arrays(symbol->type)));
    }
}

// Gathers entries into as few records as keep their order.
class ExternalWriter {
public:
    OmfRecordBuffer& add(omf::Record type, std::string_view name)
    {
        if (type != type_ || record_.record_length() > full_record_length)
            flush();
        type_ = type;
        record_.counted(name);
        record_.index(0); // no type
        return record_;
    }

    void flush()
    {
        if (!record_.empty())
            record_.end_record(type_);
    }

private:
    OmfRecordBuffer record_;
    omf::Record type_ = omf::Record::extdef;
};

struct ImportEntry {
    uint32_t index;
    omf::ImportKind kind;
};

std::optional<ImportEntry> import_entry_of(SymbolRecord* symbol)
{
    std::optional<omf::ImportKind> kind = import_kind_of(symbol);
    if (!kind)
        return std::nullopt;
    if (is_own_class_record(symbol))
        return ImportEntry{static_cast<uint32_t>(symbol->segment - virtual_segment_base), *kind};
    if (!is_class_record(symbol) && symbol->has(SymbolFlag::virtual_segment) && !symbol->is_static_member())
        return std::nullopt;
    return ImportEntry{symbol_leaf_node(symbol)->external_index, *kind};
}

void write_import_list()
{
    OmfRecordBuffer record;
    for_each_global_symbol([&record](SymbolRecord* symbol) {
        std::optional<ImportEntry> entry = import_entry_of(symbol);
        if (!entry)
            return;
        if (record.empty())
            record.vendor_comment(omf::VendorComment::imports);
        record.index(entry->index);
        record.u16(static_cast<uint16_t>(entry->kind));
        record.u16(0);
        if (record.record_length() > full_record_length)
            record.end_record(omf::Record::coment);
    });
    if (!record.empty())
        record.end_record(omf::Record::coment);
}

void write_export_comment(SymbolRecord* symbol)
{
    OmfRecordBuffer record;
    record.comment(omf::CommentClass::export_definition);
    record.u8(static_cast<uint8_t>(is_class_record(symbol) ? omf::ExportKind::with_offset : omf::ExportKind::plain));
    if (is_class_record(symbol))
        record.u32(is_pascal_vtable_symbol(symbol) ? pascal_vtable_header_size : type_info_header_size);
    record.u8(0); // no flags
    if (CONFIG.decorated_exports) {
        record.counted(export_name(symbol));
        record.counted(object_module_name(symbol));
    } else {
        bool is_merged = symbol->has(SymbolFlag::virtual_segment) && CONFIG.function_virdefs;
        record.counted(is_merged ? public_object_name(symbol) : object_module_name(symbol));
        record.counted(""); // the same inside as outside
    }
    record.end_record(omf::Record::coment);
}

enum class Visibility : uint8_t { hidden, local, global };

void write_public_record(SymbolRecord* symbol, Visibility visibility)
{
    std::optional<SymbolPlace> place = place_of(symbol);
    if (visibility == Visibility::hidden || !place)
        return;
    const SegmentRecord& segment = segment_by_id(place->segment);
    bool is_local = visibility == Visibility::local;
    if (segment.is_virtual() && place->offset == 0 && !is_local)
        return; // the segment bears its name

    OmfRecordBuffer record;
    record.index(segment_group_of(segment));
    record.index(segment.id);
    record.counted(object_module_name(symbol));
    record.offset(place->offset);
    record.index(0); // no type
    record.end_record(omf::record_for(is_local ? omf::Record::lpubdef : omf::Record::pubdef, place->offset));
    if (!is_local && symbol->has(SymbolFlag::exported))
        write_export_comment(symbol);
}

// A far function whose address is handed to Windows must be known to the linker even when it is not public.
Visibility callback_visibility(const SymbolRecord* symbol)
{
    bool is_callback = CONFIG.target_kind != TargetKind::console && symbol->is_function() &&
                       symbol->flags.has_all(SymbolFlag::address_taken | SymbolFlag::is_far);
    return is_callback ? Visibility::local : Visibility::hidden;
}

Visibility visibility_of(const SymbolRecord* symbol)
{
    bool is_inline = cplusplus_mode && symbol->is_function() && symbol->has(MemberFlag::has_body);
    switch (symbol->kind) {
    case SymbolKind::global:
        // A virtual table is global only under -V1, for the modules that were compiled with -V0.
        if (symbol->has(SymbolFlag::compiler_made))
            return symbol->has(SymbolFlag::class_member) ? Visibility::global : Visibility::hidden;
        return is_inline ? Visibility::hidden : Visibility::global;
    case SymbolKind::file_static: return callback_visibility(symbol);
    case SymbolKind::named_constant: {
        const SymbolRecord* object = symbol->target;
        bool is_public = object && object->kind != SymbolKind::file_static && object->has(SymbolFlag::defined);
        return is_public && !object->has(SymbolFlag::on_global_list) ? Visibility::global : Visibility::hidden;
    }
    case SymbolKind::member:
        if (!symbol->has(SymbolFlag::defined))
            return Visibility::hidden;
        if (!is_inline)
            return Visibility::global;
        return symbol->has(MemberFlag::queued) && !symbol->has_virtual_segment() ? callback_visibility(symbol)
                                                                                 : Visibility::hidden;
    default: return Visibility::hidden;
    }
}

} // namespace

std::optional<SymbolPlace> place_of(SymbolRecord* symbol)
{
    symbol = symbol->storage();
    if (symbol->leaf && symbol->leaf->as<Leaf>().segment != no_segment_id)
        return SymbolPlace{symbol->leaf->as<Leaf>().segment, static_cast<uint32_t>(symbol->leaf->offset)};

    // These two have no label of their own: they lie at an offset in another object.
    bool is_pooled = symbol->has_linkage() && symbol->has(SymbolFlag::defined) && symbol->segment == 0 &&
                     !symbol->is_function() && symbol != default_data_symbol();
    if (!is_pooled && symbol->kind != SymbolKind::anonymous_union_member)
        return std::nullopt;
    std::optional<SymbolPlace> place = place_of(is_pooled ? default_data_symbol() : symbol->target);
    if (place)
        place->offset += symbol->value;
    return place;
}

std::vector<Leaf*> number_external_symbols()
{
    std::vector<Leaf*> externals;
    auto number = [&externals](SymbolRecord* symbol) {
        Leaf* leaf = symbol_leaf_node(symbol);
        if (leaf->external_index != 0 || place_of(symbol))
            return;
        externals.push_back(leaf);
        leaf->external_index = static_cast<uint32_t>(segment_table.virtuals.size() + externals.size());
    };

    for_each_global_symbol([&number](SymbolRecord* symbol) {
        if (is_declared_external(symbol))
            number(symbol);
    });
    for (const SegmentRecord& segment : segment_table.segments)
        for (const SegmentFixup& fixup : segment.fixups)
            if (fixup.target->is_leaf() && !fixup.target->as<Leaf>().in_frame())
                number(fixup.target->as<Leaf>().symbol);
    return externals;
}

bool needs_public_record(SymbolRecord* symbol)
{
    std::optional<SymbolPlace> place = place_of(symbol);
    return visibility_of(symbol) == Visibility::global && place &&
           (place->offset != 0 || !segment_by_id(place->segment).is_virtual());
}

std::optional<omf::ImportKind> import_kind_of(SymbolRecord* symbol)
{
    if (is_own_class_record(symbol))
        return omf::ImportKind::class_record;
    if (!symbol->has(SymbolFlag::imported) || !is_declared_external(symbol) || place_of(symbol))
        return std::nullopt;
    return is_class_record(symbol) ? omf::ImportKind::class_record
           : symbol->is_function() ? omf::ImportKind::function
                                   : omf::ImportKind::data;
}

void write_virtual_segment_record(const SegmentRecord& segment)
{
    OmfRecordBuffer record;
    // A segment that was set aside but never filled must not pass for a definition; it only keeps its index.
    record.counted(segment.symbols.empty() ? "?" + segment.name : segment.name);
    record.index(0); // no type
    record.index(segment.base->id);
    put_virtual_segment_size(record, segment.size);
    record.end_record(omf::Record::comdef);

    for (const Leaf* leaf : segment.symbols)
        if (leaf->offset == 0 && leaf->symbol->has(SymbolFlag::exported))
            write_export_comment(leaf->symbol);
}

void write_external_records(std::span<Leaf* const> externals)
{
    ExternalWriter writer;
    for (const Leaf* leaf : externals) {
        std::string name = object_module_name(leaf->symbol);
        if (leaf->symbol->has(SymbolFlag::communal))
            put_communal_size(writer.add(omf::Record::comdef, name), leaf->symbol);
        else
            writer.add(omf::Record::extdef, name);
    }
    if (backend_uses_floating_point())
        writer.add(omf::Record::extdef, float_usage_marker);
    writer.flush();
    write_import_list();
}

void write_public_records()
{
    for_each_global_symbol([](SymbolRecord* symbol) { write_public_record(symbol->storage(), visibility_of(symbol)); });

    OmfRecordBuffer record;
    for (const CommentRecord* comment = pragmas.comment_queue; comment; comment = comment->next) {
        record.u16(static_cast<uint16_t>(comment->comment_class));
        record.text(comment->text());
        record.end_record(omf::Record::coment);
    }
}

} // namespace qz::backend
