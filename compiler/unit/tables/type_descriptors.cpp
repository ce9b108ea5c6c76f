// Exception type descriptors; table_layouts.h has their fields. A descriptor refers to those of its target, elements,
// bases and members, so writing one may add others to the list.
#include "compiler/unit/tables/type_descriptors.h"

#include "compiler/backend/object/data_emitter.h"
#include "compiler/core/lex/names.h"
#include "compiler/core/options/options.h"
#include "compiler/core/target/output_segments.h"
#include "compiler/core/target/predefined_names.h"
#include "compiler/decl/names/mangler.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/symbols/base_queries.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/cxx/member_lookup.h"
#include "compiler/expr/eh/destructor_counts.h"
#include "compiler/expr/eh/exceptions.h"
#include "compiler/expr/eh/table_layouts.h"
#include "compiler/expr/objects/ctor_dtor_calls.h"
#include "compiler/unit/body/generated_symbols.h"
#include "compiler/unit/body/pending_items.h"
#include "compiler/unit/body/subobjects.h"
#include "compiler/unit/inline/inline.h"
#include "compiler/unit/tables/pascal_type_info.h"
#include "compiler/unit/tables/virtual_tables.h"

#include <unordered_map>

namespace qz {

namespace {

// The list itself may come from a precompiled header; these only follow it.
struct DescriptorState {
    std::unordered_multimap<const TypeRecord*, SymbolRecord*> by_innermost_type;
    SymbolListNode* last_indexed = nullptr;
    SymbolListNode* last_written = nullptr;
};

DescriptorState descriptors;
const StateRegion descriptors_region{descriptors};

SymbolListNode* node_after(const SymbolListNode* node)
{
    return node ? node->next : pending_items.type_descriptors.first;
}

// Equal types may be different records, but they are built on the same named or basic one.
const TypeRecord* innermost_type(const TypeRecord* type)
{
    while (type->base && !type->is_enum())
        type = type->base;
    return type;
}

bool same_bounds(const TypeRecord* a, const TypeRecord* b)
{
    for (; a->is_array(); a = a->base, b = b->base) {
        if (a->count != b->count)
            return false;
    }
    return true;
}

SymbolRecord* find_descriptor(const TypeRecord* type, SymbolFlags form)
{
    while (SymbolListNode* node = node_after(descriptors.last_indexed)) {
        descriptors.by_innermost_type.emplace(innermost_type(node->symbol->type), node->symbol);
        descriptors.last_indexed = node;
    }
    auto [first, last] = descriptors.by_innermost_type.equal_range(innermost_type(type));
    for (; first != last; ++first) {
        SymbolRecord* symbol = first->second;
        if ((symbol->flags & (symbol_qualifier_flags | SymbolFlag::describes_pointer)) == form &&
            same_type(symbol->type, type) && same_bounds(symbol->type, type))
            return symbol;
    }
    return nullptr;
}

bool is_unnamed(const TypeRecord* type)
{
    return !type->tag || is_unnamed_tag_name(type->tag->name);
}

bool is_incomplete(TypeRecord* type)
{
    return strip_arrays(type)->is_class() && strip_arrays(type)->size == 0;
}

void emit_head(TypeRecord* type, uint32_t kind, uint32_t name_offset)
{
    emit_data_dword(is_incomplete(type) || type->is_void() || type->is_function() ? 0 : type_size(type));
    emit_data_word(static_cast<uint16_t>(kind));
    emit_data_word(static_cast<uint16_t>(name_offset));
}

void emit_name(const std::string& name, size_t size)
{
    for (size_t index = 0; index < size; ++index)
        emit_data_byte(index < name.size() ? static_cast<uint8_t>(name[index]) : 0);
}

constexpr uint32_t head_size = 8;

void emit_pointer_fields(TypeRecord* type)
{
    uint32_t kind = type->is_reference() ? layout::descriptor_reference : layout::descriptor_pointer;
    kind |= type->target_qualifiers.has(Qualifier::is_const) ? layout::descriptor_to_const : 0;
    kind |= type->target_qualifiers.has(Qualifier::is_volatile) ? layout::descriptor_to_volatile : 0;
    kind |= type->base->is_void() ? layout::descriptor_to_void : 0;
    kind |= type->base->bases() ? layout::descriptor_to_derived_class : 0;
    emit_head(type, kind, head_size + target_pointer_size);
    emit_type_descriptor_ref(type->base);
}

void emit_array_fields(TypeRecord* type)
{
    emit_head(type, layout::descriptor_array, head_size + target_pointer_size + target_int_size);
    emit_type_descriptor_ref(strip_arrays(type));
    emit_data_dword(total_element_count(type));
}

uint32_t class_traits(TypeRecord* type)
{
    const SymbolRecord* destructor = find_destructor(type);
    bool has_type_information = type->is_polymorphic() && type->has_model(ClassModel::rtti);
    return (type->has_constructors() ? layout::class_has_constructors : 0) |
           (destructor ? layout::class_has_destructor : 0) | (type->bases() ? layout::class_has_bases : 0) |
           (type->has_virtual_bases() ? layout::class_has_virtual_bases : 0) |
           (type->is_polymorphic() ? layout::class_is_polymorphic : 0) |
           (destructor && destructor->is_virtual() ? layout::class_has_virtual_destructor : 0) |
           (has_type_information ? layout::class_has_type_information : 0) |
           (type->is_pascal_class() ? layout::class_is_pascal : 0);
}

uint32_t access_flags(const ClassBaseNode& node)
{
    if (node.is_public())
        return layout::base_public;
    return node.access == Access::protected_access ? layout::base_protected : layout::base_private;
}

uint32_t virtual_base_flags(const TypeRecord* type, const TypeRecord* base)
{
    for (const ClassBaseNode* node = type->bases(); node; node = node->next) {
        if (node->base == base && node->is_virtual() && !node->is_added_by_layout())
            return access_flags(*node) | layout::base_virtual;
    }
    return layout::base_private | layout::base_virtual | layout::base_indirect;
}

void emit_base_lists(TypeRecord* type)
{
    for (const ClassBaseNode* node : non_virtual_bases(type)) {
        emit_type_descriptor_ref(node->base);
        emit_data_dword(node->offset);
        emit_data_dword(access_flags(*node));
    }
    emit_data_dword(0);
    for (const ClassBaseNode* node : all_virtual_bases(type)) {
        emit_type_descriptor_ref(node->base);
        emit_data_dword(virtual_base_index(node->base, type));
        emit_data_dword(virtual_base_flags(type, node->base));
    }
    emit_data_dword(0);
}

void emit_member_list(TypeRecord* type)
{
    for (const SymbolRecord* member : own_data_members(type)) {
        if (strip_arrays(member->type)->has_destructor()) {
            emit_type_descriptor_ref(member->type);
            emit_data_dword(member->value);
        }
    }
    emit_data_dword(0);
}

// A member that the library may call, with its call flags; both 0 for none.
struct CalledMember {
    explicit CalledMember(SymbolRecord* member)
        : function(member && !member->has(MemberFlag::cannot_generate) ? member : nullptr)
    {
        if (function)
            require_function_address(function);
    }

    void emit_address() const { emit_address_or_null(function); }
    void emit_flags() const
    {
        emit_data_word(function ? static_cast<uint16_t>(ctor_dtor_call_flags(function).bits()) : 0);
    }

    SymbolRecord* function;
};

CalledMember class_operator(TypeRecord* type, NameRecord* name)
{
    return CalledMember{find_usual_operator_delete(lookup_member(Report::no, type, NameSpace::ordinary, name))};
}

uint32_t list_size(size_t entries)
{
    return static_cast<uint32_t>(entries) * layout::base_entry_size + target_pointer_size;
}

// `base_list` is where the lists begin, behind the name.
void emit_extended_fields(TypeRecord* type, uint32_t base_list)
{
    uint32_t virtual_base_list = base_list + list_size(non_virtual_bases(type).size());
    emit_data_word(static_cast<uint16_t>(base_list));
    emit_data_word(static_cast<uint16_t>(virtual_base_list));

    CalledMember object_delete = class_operator(type, keyword_name(TokenCode::kw_delete));
    CalledMember array_delete = class_operator(type, predefined_names.array_delete);
    object_delete.emit_address();
    object_delete.emit_flags();
    array_delete.emit_flags();
    array_delete.emit_address();
    if (!type->has_destructor())
        return;

    CalledMember destructor{find_destructor(type)};
    emit_data_dword(dtor_count_of_type(type));
    emit_data_dword(dtor_count_without_vbases(type));
    destructor.emit_address();
    destructor.emit_flags();
    emit_data_word(static_cast<uint16_t>(virtual_base_list + list_size(all_virtual_bases(type).size())));
}

void emit_class_descriptor(TypeRecord* type, const std::string& name)
{
    bool extended = type->has_constructors() || type->has_destructor() || type->bases();
    uint32_t name_offset = !extended                ? layout::simple_class_size
                           : type->has_destructor() ? layout::destructible_class_size
                                                    : layout::extended_class_size;
    uint32_t name_size = static_cast<uint32_t>(name.size() + target_int_size) / target_int_size * target_int_size;
    emit_head(type,
              layout::descriptor_class | (extended ? layout::descriptor_extended : 0) |
                  (is_unnamed(type) ? layout::descriptor_unnamed : 0),
              name_offset);
    emit_data_dword(type->is_polymorphic() && find_vptr_member(type) ? table_pointer_offset(type) : -1);
    emit_data_dword(class_traits(type));
    if (extended)
        emit_extended_fields(type, name_offset + name_size);
    emit_name(name, name_size);
    if (extended)
        emit_base_lists(type);
    if (type->has_destructor())
        emit_member_list(type);
}

void emit_exception_descriptor(const SymbolRecord* symbol)
{
    TypeRecord* type = symbol->type;
    std::string name = type_text(type, symbol->qualifiers(), TextStyle::full);
    if (type->is_class()) {
        emit_class_descriptor(type, name);
        return;
    }
    if (type->is_pointer_or_reference())
        emit_pointer_fields(type);
    else if (type->is_array())
        emit_array_fields(type);
    else
        emit_head(type, type->is_enum() && is_unnamed(type) ? layout::descriptor_unnamed : 0, head_size);
    emit_name(name, name.size() + 1);
}

// What this unit knows of an incomplete class must not replace what another knows, so it is kept private.
bool is_shared_between_modules(const SymbolRecord* symbol)
{
    const TypeRecord* named = innermost_type(symbol->type);
    bool incomplete = named->is_class() && named->size == 0;
    bool unnamed = (named->is_class() || named->is_enum()) && is_unnamed(named);
    return CONFIG.virtual_tables == VirtualTables::virdef && !incomplete && !unnamed;
}

void emit_descriptor(SymbolRecord* symbol)
{
    bool is_pascal = symbol->has(SymbolFlag::describes_pointer);
    if (is_pascal && pascal_type_info_is_external(symbol->type)) {
        symbol->kind = SymbolKind::external;
        return;
    }
    symbol->flags.set(SymbolFlag::defined);
    if (is_shared_between_modules(symbol)) {
        assign_named_virdef(
            symbol, symbol->segment,
            mangle_type_descriptor_name(is_pascal ? "@$xp$" : "@$xt$", symbol->type, symbol->qualifiers()));
    }
    SegmentSelection restore{no_segment_id};
    begin_table(symbol);
    is_pascal ? emit_pascal_type_info(symbol) : emit_exception_descriptor(symbol);
}

} // namespace

SymbolRecord* get_exception_type_descriptor(TypeRecord* type, Qualifiers qualifiers, DescriptorForm form)
{
    SymbolFlags flags = qualifier_flags(qualifiers);
    flags.set(SymbolFlag::describes_pointer, form == DescriptorForm::pascal_type_info);
    if (SymbolRecord* known = find_descriptor(type, flags))
        return known;

    instantiate_on_demand(strip_arrays(type));
    flags.set(SymbolFlag::compiler_made | SymbolFlag::used | SymbolFlag::assigned);
    SymbolRecord* symbol =
        new_symbol(predefined_names.hidden_type_info, symbol_table.file_scope, SymbolKind::file_static, type, flags,
                   static_cast<int16_t>(current_segments.default_code));
    pending_items.type_descriptors.push(symbol);
    return symbol;
}

ExprNode* type_descriptor_address(TypeRecord* type, Qualifiers qualifiers)
{
    return make_symbol_address(inlining.precompiling ? nullptr : get_exception_type_descriptor(type, qualifiers));
}

void emit_type_descriptor_ref(TypeRecord* type, Qualifiers qualifiers)
{
    emit_address_or_null(type ? get_exception_type_descriptor(type, qualifiers) : nullptr);
}

bool emit_type_descriptors()
{
    const SymbolListNode* written_before = descriptors.last_written;
    while (SymbolListNode* node = node_after(descriptors.last_written)) {
        descriptors.last_written = node;
        emit_descriptor(node->symbol);
    }
    return descriptors.last_written != written_before;
}

} // namespace qz
