// The debug records of what is declared at file level. They are written at the end of the unit: first the types, then
// what other modules can see, then the rest.
#include "compiler/backend/debug/symbol_records.h"

#include "compiler/backend/debug/debug_info.h"
#include "compiler/backend/debug/debug_types.h"
#include "compiler/backend/object/object_names.h"
#include "compiler/backend/object/omf_symbols.h"
#include "compiler/core/base/compilation.h"
#include "compiler/core/options/options.h"
#include "compiler/core/target/output_segments.h"
#include "compiler/core/target/predefined_names.h"
#include "compiler/decl/symbols/namespaces.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/unit/queries/symbol_queries.h"

namespace qz::backend {

using Kind = debug_format::SymbolRecordKind;

namespace {

constexpr uint16_t data_record_length = 22;
constexpr uint16_t external_record_length = 18;
constexpr uint16_t user_type_record_length = 16;

struct DeferredBrowseEntry {
    SymbolRecord* procedure;
    ReservedField field;
};

struct UnitRecords {
    std::vector<DeferredBrowseEntry> procedures;
};

UnitRecords unit_records;
const StateRegion unit_records_region{unit_records};

std::string qualified_name(SymbolRecord* symbol)
{
    return debug_display_name(symbol, NameQualification::qualified);
}

uint16_t data_flags(const SymbolRecord* symbol)
{
    return symbol->has(SymbolFlag::thread_storage) ? debug_format::thread_local_data_flag : 0;
}

bool is_unnamed_namespace(const SymbolRecord* symbol)
{
    return symbol->name == predefined_names.unnamed_namespace;
}

// The assembler numbers the externals itself, so its text gives the name in place of the index.
void write_external_record(SymbolRecord* symbol)
{
    if (place_of(symbol) || is_builtin_runtime_symbol(symbol))
        return;
    uint32_t type = debug_type_of(symbol);
    uint32_t browse_offset = browse_reference_offset(symbol);
    std::string link_name = object_module_name(symbol);

    size_t length = external_record_length + (CONFIG.assembly_output ? 1 + link_name.size() : 0);
    SymbolWriter record(symbol->is_function() ? Kind::external_procedure : Kind::external_data, length);
    record.u32(type);
    record.name(qualified_name(symbol));
    record.u16(data_flags(symbol));
    record.u16(static_cast<uint16_t>(symbol->leaf ? symbol->leaf->as<Leaf>().external_index : 0));
    record.u32(browse_offset);
    if (CONFIG.assembly_output)
        record.counted(link_name);
}

std::vector<SymbolRecord*> nominated_namespaces(const SymbolListNode* list)
{
    std::vector<SymbolRecord*> namespaces;
    for (; list; list = list->next)
        if (list->symbol && list->symbol->is_namespace() && !is_unnamed_namespace(list->symbol))
            namespaces.push_back(list->symbol);
    return namespaces;
}

void put_used_names(SymbolWriter& record, std::span<SymbolRecord* const> symbols)
{
    record.u16(static_cast<uint16_t>(symbols.size()));
    for (SymbolRecord* symbol : symbols)
        record.name(qualified_name(symbol));
    record.end();
}

void write_namespace_record(SymbolRecord* symbol)
{
    uint32_t browse_offset = browse_reference_offset(symbol);
    SymbolWriter record(Kind::name_space);
    record.name(qualified_name(symbol));
    record.u32(browse_offset);
    put_used_names(record, nominated_namespaces(symbol->inner_scope ? symbol->inner_scope->using_list : nullptr));
}

template <SymbolKind kind>
void write_type_of(SymbolRecord* symbol)
{
    if (symbol->kind == kind)
        debug_type_of(symbol);
}

void write_public_symbol(SymbolRecord* symbol)
{
    bool is_used = symbol->has(SymbolFlag::used);
    if (symbol->kind == SymbolKind::named_constant) {
        if (is_used && symbol->storage()->has(SymbolFlag::defined) && place_of(symbol))
            write_data_record(symbol->storage(), Kind::global_data, NameQualification::qualified);
        else if (is_used)
            write_constant_record(symbol);
    } else if (symbol_linkage_class(symbol) == SymbolKind::external && is_used) {
        write_external_record(symbol);
    } else if (symbol_linkage_class(symbol) == SymbolKind::global && !symbol->is_function()) {
        write_data_record(symbol, Kind::global_data, NameQualification::qualified);
    }
}

void write_private_symbol(SymbolRecord* symbol)
{
    switch (symbol->kind) {
    case SymbolKind::typedef_name:
    case SymbolKind::tag: return write_user_type_record(symbol);
    case SymbolKind::file_static:
    case SymbolKind::anonymous_union_member:
        if (!symbol->is_function() && symbol != default_data_symbol() &&
            symbol->flags.has_any(SymbolFlag::assigned | SymbolFlag::used))
            write_data_record(symbol, Kind::local_data, NameQualification::plain);
        return;
    case SymbolKind::namespace_name:
        if (!is_unnamed_namespace(symbol))
            write_namespace_record(symbol);
        return;
    default: return;
    }
}

void for_each_described_symbol(void (*write)(SymbolRecord*))
{
    for_each_global_symbol([write](SymbolRecord* symbol) {
        if (!symbol->has(SymbolFlag::compiler_made) && (symbol->type || symbol->is_namespace()))
            write(symbol);
    });
}

void write_unit_using_list()
{
    std::vector<SymbolRecord*> symbols = nominated_namespaces(namespace_state.file_using_list);
    for (SymbolListNode* node = std::exchange(namespace_state.file_using_declarations, nullptr); node;
         node = node->next)
        symbols.push_back(node->symbol->target ? node->symbol->target : node->symbol);
    write_using_list(symbols);
}

void write_compile_record()
{
    constexpr uint8_t machine = 2, flat_model = 8, unsigned_char_options = 8, signed_char_options = 24;
    using enum debug_format::SourceLanguage;

    SymbolWriter record(Kind::compile);
    record.u8(machine);
    record.u8(static_cast<uint8_t>(cplusplus_mode ? cplusplus : c));
    record.u8(flat_model);
    record.u8(CONFIG.unsigned_char ? unsigned_char_options : signed_char_options);
    record.counted("QZ4.00");
    record.end();
}

} // namespace

void write_data_record(SymbolRecord* symbol, Kind kind, NameQualification qualification)
{
    // The members of an anonymous union have no label of their own.
    bool is_union_member = symbol->kind == SymbolKind::anonymous_union_member;
    SymbolRecord* object = is_union_member ? symbol->target : symbol;
    if (!place_of(object))
        return;
    uint32_t type = debug_type_of(symbol);
    uint32_t browse_offset = symbol->kind == SymbolKind::member ? 0 : browse_reference_offset(symbol);

    SymbolWriter record(kind, data_record_length);
    emit_far_address(object, is_union_member ? symbol->value : 0);
    record.u16(data_flags(symbol));
    record.u32(type);
    record.name(debug_display_name(symbol, qualification));
    record.u32(browse_offset);
}

void write_constant_record(SymbolRecord* symbol)
{
    uint32_t type = debug_type_of(symbol);
    uint32_t browse_offset = browse_reference_offset(symbol);
    SymbolWriter record(Kind::constant);
    record.u32(type);
    record.name(qualified_name(symbol));
    record.u32(browse_offset);
    record.numeric(static_cast<uint32_t>(symbol->value));
    record.end();
}

void write_user_type_record(SymbolRecord* symbol)
{
    uint32_t type = debug_type_of(symbol);
    if (type == 0 || is_unnamed_tag_name(symbol->name))
        return;
    uint32_t browse_offset = browse_reference_offset(symbol);
    SymbolWriter record(Kind::user_type, user_type_record_length);
    record.u32(type);
    record.u16((symbol->is_tag() ? debug_format::user_type_flag::tag : 0) |
               (cplusplus_mode && symbol->is_class_member() ? debug_format::user_type_flag::class_member : 0));
    record.name(qualified_name(symbol));
    record.u32(browse_offset);
}

void write_using_list(std::span<SymbolRecord* const> symbols)
{
    if (symbols.empty())
        return;
    SymbolWriter record(Kind::using_list);
    put_used_names(record, symbols);
}

void defer_browse_entry(SymbolRecord* procedure, const ReservedField& field)
{
    unit_records.procedures.push_back({procedure, field});
}

void write_debug_info()
{
    if (!start_debug_info())
        return;
    for_each_described_symbol(write_type_of<SymbolKind::tag>);
    for_each_described_symbol(write_type_of<SymbolKind::typedef_name>);
    for_each_described_symbol(write_public_symbol);
    for_each_described_symbol(write_private_symbol);
    write_unit_using_list();
    write_compile_record();

    finish_incomplete_classes();
    resolve_type_browse_entries();
    for (const DeferredBrowseEntry& entry : unit_records.procedures)
        entry.field.patch(browse_reference_offset(entry.procedure));
    if (writes_browse_entries())
        write_browse_file_names();

    select_segment(current_segments.debug_types);
    emit_data_bytes(debug_type_bytes());
}

} // namespace qz::backend
