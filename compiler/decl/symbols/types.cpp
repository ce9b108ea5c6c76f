// The constructors of types. A type keeps the list of the pointer types that were made to it, which is how equal
// pointers come to be one record without a table.
#include "compiler/decl/symbols/types.h"

#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/options/options.h"
#include "compiler/decl/symbols/allocation.h"
#include "compiler/decl/symbols/member_table.h"

namespace qz {

TypeState type_state;
const StateRegion type_state_region{type_state};

namespace {

struct BasicType {
    TypeKind kind;
    uint32_t debug_index;
};

constexpr BasicType basic_types[] = {
    {TypeKind::undefined, 0},         {TypeKind::char_type, 0x70},     {TypeKind::signed_char, 0x10},
    {TypeKind::unsigned_char, 0x20},  {TypeKind::wchar_type, 0x71},    {TypeKind::short_type, 0x11},
    {TypeKind::unsigned_short, 0x21}, {TypeKind::int_type, 0x74},      {TypeKind::unsigned_int, 0x75},
    {TypeKind::long_type, 0x12},      {TypeKind::unsigned_long, 0x22}, {TypeKind::int64, 0x76},
    {TypeKind::unsigned_int64, 0x77}, {TypeKind::float_type, 0x40},    {TypeKind::double_type, 0x41},
    {TypeKind::long_double, 0x42},    {TypeKind::void_type, 0x03},     {TypeKind::bool_type, 0x30},
};

constexpr uint64_t largest_object_size = 0x7FFFFFFF;

TypeRecord* new_type(TypeKind kind, TypeRecord* base = nullptr)
{
    TypeRecord* type = new_lasting<TypeRecord>();
    type->kind = kind;
    type->base = base;
    type->flags.set(TypeFlag::dependent, base && base->is_dependent());
    return type;
}

TypeRecord*& basic_type_slot(TypeKind kind)
{
    return type_state.basic_types[static_cast<size_t>(kind)];
}

} // namespace

void init_types()
{
    type_state = {};
    for (const BasicType& basic : basic_types) {
        TypeRecord* type = new_type(basic.kind);
        type->debug_index = basic.debug_index;
        basic_type_slot(basic.kind) = type;
    }
    type_state.distinct_char_type = plain_char_type();
    set_char_types();
}

void set_char_types()
{
    const TypeKind same_as_plain = CONFIG.unsigned_char ? TypeKind::unsigned_char : TypeKind::signed_char;
    basic_type_slot(TypeKind::char_type) = cplusplus_mode ? type_state.distinct_char_type : basic_type(same_as_plain);
    type_state.wide_char_type = basic_type(cplusplus_mode ? TypeKind::wchar_type : TypeKind::unsigned_short);
}

TypeRecord* make_derived_type(TypeRecord* target, Qualifiers target_qualifiers, Indirection indirection,
                              PointerSegment segment, TypeKind kind)
{
    const bool is_reference = indirection == Indirection::reference;
    for (TypeRecord* known = target->first_derived; known; known = known->next_derived) {
        if (known->base == target && known->target_qualifiers == target_qualifiers && known->kind == kind &&
            known->is_reference() == is_reference && known->segment == segment) {
            known->flags.set(TypeFlag::dependent, target->is_dependent()); // a class may have become a template since
            return known;
        }
    }
    TypeRecord* type = new_type(kind, target);
    type->flags.set(TypeFlag::reference, is_reference);
    type->target_qualifiers = target_qualifiers;
    type->segment = segment;
    type->next_derived = std::exchange(target->first_derived, type);
    return type;
}

TypeRecord* retarget_pointer_type(const TypeRecord* model, TypeRecord* target, Qualifiers target_qualifiers)
{
    PointerSegment segment = model->segment;
    if (target->is_function())
        segment = PointerSegment::none;
    else if (model->base->is_function())
        segment = PointerSegment::ds;
    const Indirection indirection = model->is_reference() ? Indirection::reference : Indirection::pointer;
    return make_derived_type(target, target_qualifiers, indirection, segment, model->kind);
}

TypeRecord* make_array_type(TypeRecord* element, uint32_t count)
{
    const bool needs_element_size = !element->is_dependent() && (count != 0 || !cplusplus_mode);
    if (needs_element_size && uint64_t{type_size(element)} * count > largest_object_size) {
        report_error(Message::array_too_large);
        count = 1;
    }
    TypeRecord* type = new_type(TypeKind::array, element);
    type->count = count;
    return type;
}

TypeRecord* make_function_type(TypeRecord* return_type, ParameterNode* parameters, CallingConvention convention,
                               FunctionFlags flags)
{
    TypeRecord* type = new_type(TypeKind::function, return_type);
    type->parameters = parameters;
    type->convention = convention;
    type->function_flags = flags;
    for (const ParameterNode* parameter = parameters; parameter; parameter = parameter->next) {
        if (parameter->type && parameter->type->is_dependent())
            type->flags.set(TypeFlag::dependent);
    }
    return type;
}

TypeRecord* make_enum_type()
{
    return new_type(TypeKind::enumeration, int_type());
}

TypeRecord* make_struct_type(ClassTraits traits, TypeFlags flags)
{
    TypeRecord* type = new_type(TypeKind::class_type);
    type->flags = flags;
    type->class_info = new_lasting<ClassInfo>();
    type->class_info->traits = traits;
    type->class_info->member_table = new_member_table();
    return type;
}

TypeRecord* make_closure_type(TypeRecord* function_pointer, TypeKind object_pointer_kind)
{
    TypeRecord* type = new_type(TypeKind::closure, function_pointer);
    type->object_pointer_kind = object_pointer_kind;
    return type;
}

TypeRecord* make_member_pointer_type(TypeRecord* member_type, Qualifiers member_qualifiers, TypeRecord* owner,
                                     MemberPointerForm form)
{
    TypeRecord* type = new_type(TypeKind::member_pointer, member_type);
    type->flags.set(owner->flags & TypeFlag::dependent);
    type->target_qualifiers = member_qualifiers;
    type->member_class = owner;
    type->member_pointer_form = form;
    return type;
}

TypeRecord* make_template_param_type(ParameterNode* parameter, ParameterNode* own_parameters)
{
    TypeRecord* type = new_type(TypeKind::template_parameter);
    type->flags = TypeFlag::dependent;
    type->flags.set(TypeFlag::template_related, own_parameters != nullptr);
    type->template_parameter = parameter;
    type->parameters = own_parameters;
    if (parameter)
        parameter->type = type;
    return type;
}

TypeRecord* make_template_ref_type(SymbolRecord* named_template, ParameterNode* arguments)
{
    TypeRecord* type = new_type(TypeKind::template_reference);
    type->flags = TypeFlag::template_related | TypeFlag::dependent;
    type->tag = named_template;
    type->parameters = arguments;
    return type;
}

TypeRecord* make_dependent_type(TypeRecord* qualifier, NameRecord* name, DependentNameUse use)
{
    TypeRecord* type = new_type(TypeKind::dependent_name, qualifier);
    type->flags.set(TypeFlag::dependent);
    type->flags.set(TypeFlag::names_type, use == DependentNameUse::type);
    type->name = name;
    return type;
}

TypeRecord* copy_type(const TypeRecord* type)
{
    TypeRecord* copy = new_lasting<TypeRecord>();
    *copy = *type;
    copy->debug_index = 0;
    copy->first_derived = copy->next_derived = nullptr;
    return copy;
}

ParameterNode* new_parameter(TypeRecord* type, NameRecord* name, Qualifiers qualifiers, ParameterFlags flags)
{
    ParameterNode* parameter = new_lasting<ParameterNode>();
    parameter->type = type;
    parameter->name = name;
    parameter->qualifiers = qualifiers;
    parameter->flags = flags;
    return parameter;
}

} // namespace qz
