// Hands out type indexes and keeps the records. A record's position in the table is its index, so a record is appended
// before those of the types that it refers to, and their indexes are filled in afterwards; that also ends cycles.
#include "compiler/backend/debug/type_table.h"

#include "compiler/backend/debug/debug_info.h"
#include "compiler/backend/debug/debug_names.h"
#include "compiler/backend/listing/listing.h"
#include "compiler/backend/object/omf_record.h"
#include "compiler/core/base/compilation.h"
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/options/options.h"
#include "compiler/core/pragmas/pragma_state.h"
#include "compiler/core/target/output_segments.h"
#include "compiler/core/target/predefined_names.h"
#include "compiler/core/target/runtime_symbols.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/unit/queries/symbol_queries.h"

#include <map>
#include <unordered_map>

namespace qz::backend {

using debug_format::Leaf;

namespace {

constexpr size_t longest_field_list = 1024;
constexpr size_t continuation_size = 6;

struct TypeTable {
    platform::ByteWriter records;
    uint32_t next_index = debug_format::first_type_index;
    std::map<std::pair<uint32_t, uint8_t>, uint32_t> qualified; // by the plain type's index and the qualifiers
    std::vector<TypeRecordBuffer::BrowseRequest> browse_requests;

    ExternalTypeFile external_file;
    std::span<const std::byte> header_image;
    std::vector<std::string> keys;
    std::unordered_map<std::string, uint32_t> key_indexes;

    bool is_exporting = false;
    bool export_failed = false;
    platform::ByteWriter exported_names;
    uint32_t exported_name_count = 0;
    std::vector<TypeRecord*> exported_types;
};

TypeTable table;
const StateRegion table_region{table};

platform::ByteWriter& records()
{
    if (table.records.empty())
        table.records.u32(debug_format::types_signature);
    return table.records;
}

bool has_index(const TypeRecord* type)
{
    return type->debug_index != 0 && type->debug_index != debug_index_to_rewrite;
}

bool in_pch_image(const TypeRecord* type)
{
    auto distance = reinterpret_cast<uintptr_t>(type) - reinterpret_cast<uintptr_t>(table.header_image.data());
    return distance < table.header_image.size();
}

// Empty when the class or one around it has no name that is the same in every unit. The name is the one that the
// type's record gives it, which tells apart classes of the same name in different namespaces or classes.
std::string key_name_of(const TypeRecord* type)
{
    for (const TypeRecord* scope = type; scope; scope = scope->tag->owner) {
        const SymbolRecord* tag = scope->tag;
        if (!tag || !tag->name || is_unnamed_tag_name(tag->name) || scope->is_template_related())
            return {};
    }
    return debug_display_name(const_cast<SymbolRecord*>(type->tag), NameQualification::qualified);
}

// Gives a type of the precompiled header the index of its key, if it has one.
bool refer_by_key(TypeRecord* type)
{
    if (!CONFIG.external_type_file || table.is_exporting || type->debug_index != 0 || !in_pch_image(type))
        return false;
    if (table.external_file.name.empty()) {
        report_warning(Message::no_type_object_file);
        CONFIG.external_type_file = false;
        return false;
    }
    std::string key = external_type_key(type);
    if (key.empty())
        return false;
    auto [entry, is_new] = table.key_indexes.try_emplace(key, ~static_cast<uint32_t>(table.keys.size()));
    if (is_new)
        table.keys.push_back(key);
    type->debug_index = entry->second;
    return true;
}

void write_vendor_comment(omf::VendorComment subtype, const platform::ByteWriter& payload)
{
    if (CONFIG.assembly_output) {
        queue_comment(CommentClass::vendor,
                      static_cast<char>(subtype) + std::string(platform::as_text(payload.data())));
        return write_queued_comments();
    }
    OmfRecordBuffer record;
    record.vendor_comment(subtype);
    record.bytes(payload.data());
    record.end_record(omf::Record::coment);
}

} // namespace

void TypeRecordBuffer::name(std::string_view text)
{
    u32(table.is_exporting ? add_exported_name(text) : add_debug_name(text));
}

// What a block declares is gone by the end of the unit, and has had all its references by the end of the function.
void TypeRecordBuffer::browse_offset(SymbolRecord* symbol)
{
    if (table.is_exporting || !writes_browse_entries())
        u32(0);
    else if (symbol->scope_id == 0)
        u32(browse_reference_offset(symbol));
    else
        browse_requests_.push_back({placeholder(), symbol});
}

void TypeRecordBuffer::append(const TypeRecordBuffer& entry)
{
    for (BrowseRequest request : entry.browse_requests_)
        browse_requests_.push_back({size() + request.position, request.symbol});
    bytes(entry.data());
}

void StoredRecord::fill(size_t placeholder, uint32_t value) const
{
    table.records.patch_u32(offset + placeholder, value);
}

void StoredRecord::fill_word(size_t placeholder, uint16_t value) const
{
    table.records.patch_u16(offset + placeholder, value);
}

StoredRecord end_type_record(const TypeRecordBuffer& record, TypeRecord* type)
{
    if (record.size() > UINT16_MAX)
        report_fatal(Message::table_limit_exceeded);
    records().u16(static_cast<uint16_t>(record.size()));
    StoredRecord stored{table.next_index++, table.records.size()};
    table.records.bytes(record.data());
    for (TypeRecordBuffer::BrowseRequest request : record.browse_requests())
        table.browse_requests.push_back({stored.offset + request.position, request.symbol});

    if (type)
        type->debug_index = stored.index;
    if (type && table.is_exporting)
        table.exported_types.push_back(type);
    return stored;
}

uint32_t write_field_list(std::span<const TypeRecordBuffer> entries)
{
    uint32_t first_index = table.next_index;
    TypeRecordBuffer list(Leaf::field_list);
    for (const TypeRecordBuffer& entry : entries) {
        size_t length = sizeof(uint16_t) + list.size();
        size_t gap = -length % 4;
        if (length + gap + entry.size() + continuation_size > longest_field_list) {
            list.u16(static_cast<uint16_t>(Leaf::continuation));
            list.u32(table.next_index + 1);
            end_type_record(std::exchange(list, TypeRecordBuffer(Leaf::field_list)));
            gap = 0;
        }
        for (; gap != 0; --gap)
            list.u8(static_cast<uint8_t>(debug_format::padding_mark + gap));
        list.append(entry);
    }
    end_type_record(list);
    return first_index;
}

uint32_t described_index(const TypeRecord* type)
{
    constexpr uint32_t plain_char_index = 0x70;
    if (!cplusplus_mode && type == basic_type(TypeKind::char_type))
        return plain_char_index;
    return type->debug_index;
}

uint32_t debug_type_index(TypeRecord* type, Qualifiers qualifiers)
{
    check_stack_depth();
    if (!type)
        return 0;
    table.export_failed |= type == runtime_symbols.exception_frame_type;
    if (!has_index(type) && !refer_by_key(type))
        emit_debug_type(type);
    if (!has_index(type) || qualifiers.empty())
        return has_index(type) ? described_index(type) : 0;

    std::pair key{described_index(type), qualifiers.bits()};
    if (auto known = table.qualified.find(key); known != table.qualified.end())
        return known->second;
    table.qualified[key] = table.next_index;
    return write_qualified_type(type, qualifiers);
}

uint32_t debug_type_of(SymbolRecord* symbol)
{
    if (!symbol->is_function())
        return debug_type_index(symbol->type, symbol->qualifiers());
    if (!has_index(symbol->type))
        write_procedure_type(symbol->type, symbol->kind == SymbolKind::member ? symbol->owner : nullptr);
    return symbol->type->debug_index;
}

std::span<const uint8_t> debug_type_bytes()
{
    return records().data();
}

void resolve_type_browse_entries()
{
    for (TypeRecordBuffer::BrowseRequest request : std::exchange(table.browse_requests, {}))
        table.records.patch_u32(request.position, browse_reference_offset(request.symbol));
}

void set_external_type_file(const ExternalTypeFile& file, std::span<const std::byte> image)
{
    table.external_file = file;
    table.header_image = image;
}

bool external_types_in_use()
{
    return CONFIG.external_type_file && !table.external_file.name.empty();
}

// Each key stands for one type: an array's bound and what a pointer's target is qualified with are part of it, and
// none of the marks can begin a name.
std::string external_type_key(const TypeRecord* type)
{
    constexpr size_t longest_key = UINT8_MAX; // it is written as counted text
    std::string key = "#";
    for (; type->is_pointer_or_reference() || type->is_array(); type = type->base) {
        key += type->is_array() ? "[" + std::to_string(type->count) + "]" : type->is_reference() ? "&" : "*";
        if (!type->target_qualifiers.empty())
            key.append("{")
                .append(type->target_qualifiers.has(Qualifier::is_const) ? "c" : "")
                .append(type->target_qualifiers.has(Qualifier::is_volatile) ? "v" : "")
                .append("}");
    }
    std::string name = type->is_class() || type->is_enum() ? key_name_of(type) : "";
    return name.empty() || key.size() + name.size() > longest_key ? "" : key + name;
}

// A module with debug information names the type file even when none of its records refers to a key: the header's
// typedefs and tags reach the image only from that file, and the debugger looks them up by name.
void write_type_file_comments()
{
    const bool has_debug_info = CONFIG.debug_info && current_segments.debug_symbols != no_segment_id;
    if (table.keys.empty() && !(has_debug_info && external_types_in_use()))
        return;
    platform::ByteWriter payload;
    payload.counted(table.external_file.name);
    payload.u32(table.external_file.size);
    payload.u32(table.external_file.age);
    write_vendor_comment(omf::VendorComment::external_types, payload);
    for (const std::string& key : table.keys) {
        payload.clear();
        payload.counted(key);
        write_vendor_comment(omf::VendorComment::external_type_file, payload);
    }
}

bool is_exporting_types()
{
    return table.is_exporting;
}

void begin_type_export()
{
    table.is_exporting = true;
}

// The exception frame belongs to the unit that is being compiled, so nothing that mentions it can be shared.
std::optional<uint32_t> export_debug_type(TypeRecord* type)
{
    size_t record_size = records().size(), name_size = table.exported_names.size();
    size_t type_count = table.exported_types.size();
    uint32_t next_index = table.next_index, name_count = table.exported_name_count;

    table.export_failed = false;
    uint32_t index = debug_type_index(type);
    if (!table.export_failed)
        return index;

    for (TypeRecord* exported : std::span(table.exported_types).subspan(type_count))
        exported->debug_index = 0;
    table.exported_types.resize(type_count);
    std::erase_if(table.qualified, [next_index](const auto& entry) { return entry.second >= next_index; });
    table.records.truncate(record_size);
    table.exported_names.truncate(name_size);
    table.next_index = next_index;
    table.exported_name_count = name_count;
    return std::nullopt;
}

std::span<TypeRecord* const> exported_debug_types()
{
    return table.exported_types;
}

uint32_t add_exported_name(std::string_view name)
{
    if (name.empty())
        return 0;
    table.exported_names.counted(name);
    return ++table.exported_name_count;
}

std::span<const uint8_t> exported_name_bytes()
{
    return table.exported_names.data();
}

void end_type_export()
{
    for (TypeRecord* type : table.exported_types)
        type->debug_index = 0;
    TypeTable fresh;
    fresh.external_file = std::move(table.external_file);
    fresh.header_image = table.header_image;
    table = std::move(fresh);
}

} // namespace qz::backend
