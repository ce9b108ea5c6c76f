// Sizes and alignments on the target machine, and how values of a type are returned.
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/options/options.h"
#include "compiler/core/target/output_segments.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/unit/templates/instances.h"

#include <bit>

namespace qz {
namespace {

constexpr uint32_t pascal_long_double_alignment = 2;
constexpr uint32_t far_segment_size = 0x10000;

void report_undefined_structure(const TypeRecord* type)
{
    report_error(Message::undefined_structure,
                 cplusplus_mode || !type->tag ? class_name_text(type) : identifier_text(type->tag->name));
}

uint32_t class_size(TypeRecord* type)
{
    if (type->size == 0 && instantiate_on_demand(type)->size == 0 && !in_evaluator())
        report_undefined_structure(type);
    return type->size;
}

bool fits_in_a_register(uint32_t size)
{
    return size == 1 || size == 2 || size == 4;
}

// An `ostrelreturn` class is returned as its only data member would be by the Pascal-family compiler.
bool pascal_class_returned_in_memory(TypeRecord* type)
{
    if (type->has_destructor())
        return true;
    TypeRecord* value = ostrelreturn_value_type(type);
    if (!value || value->kind == TypeKind::int64 || value->kind == TypeKind::double_type)
        return false;
    return !fits_in_a_register(type_size(value));
}

// Finds the data member of a class and its bases. False if there are two.
bool find_only_data_member(const TypeRecord* type, TypeRecord*& found)
{
    for (const SymbolRecord* member = type->members(); member; member = member->next_member) {
        if (!member->is_data_member() || member->is_property())
            continue;
        if (found)
            return false;
        found = member->type;
        if (in_evaluator())
            return true;
    }
    for (const ClassBaseNode* base = type->bases(); base; base = base->next) {
        if (!find_only_data_member(base->base, found))
            return false;
    }
    return true;
}

} // namespace

TypeRecord* instantiate_on_demand(TypeRecord* type)
{
    if (type->class_info && !type->class_info->scope && type->links().origin)
        complete_class_instance(type);
    return type;
}

uint32_t type_size(TypeRecord* type)
{
    if (!type)
        return 1;
    switch (type->kind) {
    case TypeKind::array: return total_element_count(type) * type_size(strip_arrays(type));
    case TypeKind::class_type: return class_size(type);
    case TypeKind::enumeration: return kind_size(type->underlying()->kind);
    case TypeKind::member_pointer: return member_pointer_size(type);
    case TypeKind::closure: return kind_size(type->base->kind) + kind_size(type->object_pointer_kind);
    default: return kind_size(type->kind);
    }
}

uint32_t object_size(TypeRecord* type)
{
    const uint32_t size = type_size(type);
    if (size != 0 || in_evaluator())
        return size;
    TypeRecord* element = strip_arrays(type);
    if (!element->is_class() || element->size != 0)
        return 0;
    element->size = 1;
    return total_element_count(type);
}

uint32_t type_alignment(TypeRecord* type)
{
    type = strip_arrays(type);
    if (type->kind == TypeKind::long_double && CONFIG.short_long_double_alignment)
        return pascal_long_double_alignment;
    if (type->is_class())
        return instantiate_on_demand(type)->class_info->alignment;
    return type_kind_properties(type->is_enum() ? type->underlying()->kind : type->kind).alignment;
}

uint32_t member_pointer_size(const TypeRecord* type)
{
    const MemberPointerForm form = type->member_pointer_form;
    if (!type->base->is_function())
        return form == MemberPointerForm::general ? 2 * target_int_size : target_int_size;
    const uint32_t code_pointer =
        kind_size(type->flags.has(TypeFlag::far_code) ? TypeKind::far_pointer : TypeKind::near_pointer);
    if (form == MemberPointerForm::general)
        return code_pointer + 2 * target_int_size;
    return form == MemberPointerForm::multiple ? code_pointer + target_int_size : code_pointer;
}

uint32_t value_size_by_kind(TypeRecord* type, TypeKind kind)
{
    if (kind == TypeKind::class_type)
        return instantiate_on_demand(type)->size;
    if (kind == TypeKind::enumeration)
        kind = type->underlying()->kind;
    const bool is_promoted = (kind >= TypeKind::char_type && kind < TypeKind::int_type) ||
                             kind == TypeKind::void_type || kind == TypeKind::bool_type;
    return is_promoted ? target_int_size : kind_size(kind);
}

bool returned_in_memory(TypeRecord* type, uint32_t dependent_size)
{
    if (type->is_member_pointer() || type->is_closure())
        return !fits_in_a_register(type_size(type));
    if (type->is_template_kind())
        return !fits_in_a_register(dependent_size);
    if (!type->is_class())
        return false;
    instantiate_on_demand(type);
    if (type->has_model(ClassModel::pascal_return))
        return pascal_class_returned_in_memory(type);
    return type->has_constructors() || type->has_destructor() || !fits_in_a_register(type->size);
}

bool class_needs_memory_return(const TypeRecord* type)
{
    return type->has_destructor() && !type->has_model(ClassModel::pascal_return);
}

TypeRecord* ostrelreturn_value_type(TypeRecord* type)
{
    if (!instantiate_on_demand(type)->has_model(ClassModel::pascal_return) || class_size(type) == 0)
        return nullptr;
    TypeRecord* value = nullptr;
    if (find_only_data_member(type, value) || in_evaluator())
        return value;
    report_error(Message::ostrelreturn_needs_one_member, type_text(type));
    return nullptr;
}

HugeArrayLayout huge_array_size(TypeRecord* array)
{
    const uint32_t element_size = type_size(strip_arrays(array));
    const uint32_t size = total_element_count(array) * element_size;
    if (size <= far_segment_size || std::has_single_bit(element_size))
        return {size, 0};
    const uint32_t filler = far_segment_size % element_size;
    if (size + filler > 2 * far_segment_size)
        report_error(Message::array_too_large);
    return {size + filler, filler};
}

int32_t truncate_to_type(TypeKind kind, int32_t value)
{
    switch (kind) {
    case TypeKind::char_type: return CONFIG.unsigned_char ? static_cast<uint8_t>(value) : static_cast<int8_t>(value);
    case TypeKind::signed_char: return static_cast<int8_t>(value);
    case TypeKind::unsigned_char: return static_cast<uint8_t>(value);
    case TypeKind::wchar_type:
    case TypeKind::unsigned_short: return static_cast<uint16_t>(value);
    case TypeKind::short_type: return static_cast<int16_t>(value);
    default: return value;
    }
}

bool class_has_member_flags(const TypeRecord* type, SymbolFlags flags)
{
    for (const SymbolRecord* member = type->members(); member; member = member->next_member) {
        if (member->is_data_member() && member->flags.has_any(flags))
            return true;
    }
    return false;
}

bool class_is_empty(TypeRecord* type)
{
    for (const SymbolRecord* member = instantiate_on_demand(type)->members(); member; member = member->next_member) {
        if (member->is_data_member() && !member->has(MemberFlag::compiler_generated))
            return false;
    }
    return true;
}

} // namespace qz
