// What the browser asks of one handle: where it was declared and used, its flags, its type and the codes by which the
// host knows types.
#include "compiler/core/base/source_position.h"
#include "compiler/decl/symbols/lookup.h"
#include "compiler/decl/symbols/references.h"
#include "compiler/ide/browse/browser.h"
#include "compiler/ide/browse/result_tables.h"
#include "compiler/ide/browse/symbol_walks.h"
#include "compiler/unit/body/function_body.h"
#include "compiler/unit/templates/template_state.h"

#include <map>
#include <string>

namespace qz::browse {
namespace {

enum SymbolFlagBit : uint32_t {
    constant = 0x01,
    category_type = 0x02,
    category_data = 0x03,
    category_function = 0x05,
    category_property = 0x08,
    member_part = 0x10,
    class_typed = 0x40,
    private_member = 0x100,
    virtual_member = 0x200,
    protected_member = 0x400,
    published_member = 0x800,
    pure_member = 0x1000,
    dynamic_member = 0x2000,
    read_write_property = 0x4000,
    read_only_property = 0x8000,
    write_only_property = 0xC000,
    function_pointer = 0x10000,
    constructor_name = 0x20000,
    destructor_name = 0x40000,
    array_property = 0x200000,
    indexed_property = 0x400000,
    static_storage = 0x800000,
    extern_storage = 0x1000000,
    template_type = 0x2000000,
};

// Parameters report through some of the same bits.
constexpr uint32_t parameter_has_default = read_only_property;
constexpr uint32_t parameter_is_reference = read_write_property;

bool points_to_function(const TypeRecord* type)
{
    return type && ((type->is_pointer_or_reference() && type->base && type->base->is_function()) || type->is_closure());
}

uint32_t property_flags(const SymbolRecord* member)
{
    const PropertyRecord* property = member->property;
    if (!property)
        return 0;
    uint32_t flags = 0;
    if (property->read && property->write)
        flags |= read_write_property;
    else if (property->read)
        flags |= read_only_property;
    else if (property->write)
        flags |= write_only_property;
    if (property->index == PropertyRecord::no_index && property->index_parameters)
        flags |= array_property;
    if (property->index != PropertyRecord::no_index)
        flags |= indexed_property;
    return flags;
}

uint32_t flags_of_symbol(const SymbolRecord* symbol)
{
    const TypeRecord* type = symbol->type;
    const bool has_member_part = symbol->has(SymbolFlag::class_member);
    uint32_t flags = 0;
    if (symbol->kind == SymbolKind::named_constant || (has_member_part && symbol->has(SymbolFlag::is_const)))
        flags |= constant;
    if (is_tag_or_typedef(symbol))
        flags |= category_type;
    else if (type->is_function())
        flags |= category_function;
    else if (symbol->is_property())
        flags |= category_property;
    else
        flags |= category_data;
    if (has_member_part)
        flags |= member_part;
    if (type->is_class())
        flags |= class_typed;
    if (symbol->access == Access::private_access)
        flags |= private_member;
    if (symbol->access == Access::protected_access)
        flags |= protected_member;
    if (symbol->is_class_member()) {
        if (symbol->virtual_index != 0 && !symbol->has(MemberFlag::dynamic))
            flags |= virtual_member;
        if (symbol->has(MemberFlag::published))
            flags |= published_member;
        if (symbol->is_function() && symbol->is_pure())
            flags |= pure_member;
        if (symbol->has(MemberFlag::dynamic))
            flags |= dynamic_member;
        if (symbol->is_property())
            flags |= property_flags(symbol);
        if (symbol->is_static_member())
            flags |= static_storage;
    }
    if (points_to_function(type))
        flags |= function_pointer;
    if (symbol->is_constructor())
        flags |= constructor_name;
    if (symbol->is_destructor())
        flags |= destructor_name;
    if (symbol->kind == SymbolKind::file_static || symbol->kind == SymbolKind::local_static)
        flags |= static_storage;
    if (symbol->kind == SymbolKind::external)
        flags |= extern_storage;
    if (type->is_template_related())
        flags |= template_type;
    return flags;
}

uint32_t flags_of_parameter(const ParameterNode* parameter)
{
    const TypeRecord* type = parameter->type;
    uint32_t flags = 0;
    if (parameter->has_default())
        flags |= parameter_has_default;
    if (type->is_reference())
        flags |= parameter_is_reference;
    if (points_to_function(type))
        flags |= function_pointer;
    if (type->is_class())
        flags |= class_typed;
    return flags;
}

// The codes by which the host tells types apart, by type kind.
constexpr uint8_t type_codes[type_kind_count] = {
    0, 3, 6, 7, 4, 8, 9, 10, 11, 10, 11, 12, 13, 18, 19, 20, 1, 14, 0, 0, 0, 30, 17, 15, 5, 38, 2, 36, 0, 0, 0,
};
constexpr uint8_t reference_code = 39;

struct LibraryClassCode {
    std::string_view name;
    uint8_t code;
};

// The classes of the Pascal-family library that are returned as values have codes of their own.
constexpr LibraryClassCode library_class_codes[] = {
    {"AnsiString", 27}, {"Currency", 23}, {"TDateTime", 24},       {"Variant", 33},      {"OleVariant", 33},
    {"WideString", 28}, {"Set", 25},      {"OstrelInterface", 29}, {"DynamicArray", 37},
};

uint8_t class_code(const TypeRecord* type)
{
    const uint8_t plain = type_codes[static_cast<size_t>(TypeKind::class_type)];
    if (!type->has_model(ClassModel::pascal_return) || !type->tag)
        return plain;
    const SymbolRecord* named = primary_template_symbol(type->tag);
    if (!named || !named->name)
        return plain;
    for (const LibraryClassCode& entry : library_class_codes)
        if (named->name->view() == entry.name)
            return entry.code;
    return plain;
}

uint8_t code_of_type(const TypeRecord* type)
{
    if (!type)
        return 0;
    if (type->is_class())
        return class_code(type);
    if (type->kind == TypeKind::near_pointer && type->is_reference())
        return reference_code;
    return type_codes[static_cast<size_t>(type->kind)];
}

TypeRecord* type_of(const HandleTarget& target)
{
    if (target.symbol)
        return target.symbol->type;
    if (target.parameter)
        return target.parameter->type;
    return target.type;
}

bool has_location(const SymbolRecord* symbol)
{
    return symbol->file_index != 0 || symbol->line != 0;
}

// A function's declaration elsewhere that says where it is.
const SymbolRecord* declaration_with_location(const SymbolRecord* symbol)
{
    auto follow = [](const SymbolRecord* entry) -> const SymbolRecord* {
        if (!has_location(entry) && entry->has(SymbolFlag::alias) && !entry->is_class_member())
            if (const SymbolRecord* named = resolve_using_declaration(const_cast<SymbolRecord*>(entry)))
                if (has_location(named))
                    return named;
        return entry;
    };
    const SymbolRecord* found = follow(symbol);
    if (has_location(found) || !symbol->is_function())
        return found;
    const SymbolRecord* last = found;
    const bool is_member = symbol->has(SymbolFlag::class_member);
    for (const SymbolRecord* other = is_member ? symbol->next_overload : symbol->chain; other;
         other = is_member ? other->next_overload : other->chain) {
        if (other->name != symbol->name)
            continue;
        const SymbolRecord* candidate = follow(other);
        if (has_location(candidate))
            return candidate;
        last = candidate;
    }
    return last;
}

std::map<int32_t, std::string> file_names; // what the host was told, until the next compile

} // namespace

void find_declaration(Handle handle, DeclarationLocation& result)
{
    result = {0, 0, 0};
    const SymbolRecord* symbol = handle_symbol(handle);
    if (!symbol)
        return;
    if (!has_location(symbol) && symbol->type)
        symbol = declaration_with_location(symbol);
    if (!has_location(symbol) && symbol->kind == SymbolKind::parameter && function_body.function)
        symbol = function_body.function;
    result.file_index = symbol->file_index;
    result.line = static_cast<int32_t>(symbol->line);
}

int32_t list_references(DeclarationLocation* locations, Handle handle)
{
    const SymbolRecord* symbol = handle_symbol(handle);
    if (!symbol || !symbol->references)
        return 0;
    int32_t count = 0;
    for (const ReferenceEntry* entry = symbol->references->first; entry; entry = entry->next, ++count)
        if (locations) {
            locations[count].file_index = entry->file_index;
            locations[count].line = static_cast<int32_t>(entry->line);
        }
    return count;
}

uint32_t symbol_flags(Handle handle)
{
    HandleTarget target = decode_handle(handle);
    if (target.symbol && target.symbol->type)
        return flags_of_symbol(target.symbol);
    if (target.parameter && target.parameter->type)
        return flags_of_parameter(target.parameter);
    return 0;
}

uint32_t type_code(Handle handle)
{
    return code_of_type(type_of(decode_handle(handle)));
}

Handle type_symbol(Handle handle)
{
    HandleTarget target = decode_handle(handle);
    if (target.symbol && is_unnamed(target.symbol))
        return 0;
    return type_handle(type_of(target));
}

Handle result_type(Handle handle)
{
    const SymbolRecord* symbol = handle_symbol(handle);
    return symbol && symbol->type && symbol->type->is_function() ? type_handle(symbol->type->return_type()) : 0;
}

Handle base_type(Handle handle)
{
    TypeRecord* type = type_of(decode_handle(handle));
    if (type && (type->kind == TypeKind::near_pointer || type->is_array()))
        return type_handle(type->base);
    return 0;
}

Handle object_type(uint32_t flags, Handle handle)
{
    const SymbolRecord* symbol = handle_symbol(handle);
    if (!cplusplus_mode || !(flags & 1) || !symbol || !symbol->type || !symbol->type->is_class())
        return 0;
    ClassBaseNode* first = symbol->type->bases();
    if (!first || is_template_placeholder(first->base))
        return 0;
    return symbol_handle(first->base->tag);
}

const char* file_index_to_name(int32_t index)
{
    auto known = file_names.find(index);
    if (known != file_names.end())
        return known->second.c_str();
    const char* name = source_file_name(static_cast<SourceFileId>(index));
    return name ? file_names.try_emplace(index, name).first->second.c_str() : nullptr;
}

void keep_file_names()
{
    for (SourceFileId file = 1; file <= source_file_count(); ++file)
        file_names.try_emplace(static_cast<int32_t>(file), source_file_name(file));
}

void forget_file_names()
{
    file_names.clear();
}

} // namespace qz::browse
