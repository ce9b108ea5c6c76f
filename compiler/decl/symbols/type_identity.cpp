// When two types are the same. The comparison walks both from the outside in and is over as soon as the two walks meet
// in one record, which for basic types and pointers to them is at once.
#include "compiler/core/base/compilation.h"
#include "compiler/core/lex/names.h"
#include "compiler/core/options/options.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/unit/templates/arguments.h"

namespace qz {
namespace {

// Compares the qualifiers of two pointers' targets. Qualifiers may be added below a level only if that level is const,
// or `char **` would convert to `const char **`; otherwise `match` becomes exact.
bool target_qualifiers_match(const TypeRecord* a, const TypeRecord* b, TypeMatch& match)
{
    switch (match) {
    case TypeMatch::ignore_first_qualifiers:
    case TypeMatch::ignore_qualifiers: return true;
    case TypeMatch::may_add_qualifiers:
        if (!a->target_qualifiers.has(Qualifier::is_const))
            match = TypeMatch::exact;
        return a->target_qualifiers.has_all(b->target_qualifiers);
    default: return a->target_qualifiers == b->target_qualifiers && a->is_reference() == b->is_reference();
    }
}

bool is_void_and_character(const TypeRecord* a, const TypeRecord* b)
{
    return a->is_void() && (b->is_character() || b->is_error());
}

bool same_parameter_types(const ParameterNode* a, const ParameterNode* b, TypeMatch match)
{
    for (; a && b; a = a->next, b = b->next) {
        if (!same_type(a->type, b->type, match))
            return false;
    }
    return !a && !b;
}

// A function without a prototype is called with promoted arguments, so a prototype for it must take such types.
bool survives_default_promotions(const ParameterNode* parameters)
{
    for (; parameters; parameters = parameters->next) {
        const TypeKind kind = parameters->type->kind;
        if (kind == TypeKind::float_type || (CONFIG.is_ansi() && kind < TypeKind::int_type))
            return false;
    }
    return true;
}

bool same_signature(const TypeRecord* a, const TypeRecord* b, TypeMatch match)
{
    const FunctionFlags compared = match == TypeMatch::ignore_qualifiers
                                       ? function_identity_flags.without(function_return_qualifiers)
                                       : function_identity_flags;
    if (a->convention != b->convention || (a->function_flags & compared) != (b->function_flags & compared))
        return false;
    if (a->has_prototype() && b->has_prototype()) {
        const bool is_loose = match == TypeMatch::void_matches_char || match == TypeMatch::ignore_qualifiers;
        return same_parameter_types(a->parameters, b->parameters, is_loose ? match : TypeMatch::exact);
    }
    if (!a->has_prototype() && !b->has_prototype())
        return true;
    return survives_default_promotions(a->has_prototype() ? a->parameters : b->parameters);
}

bool same_template_parameter(const ParameterNode* a, const ParameterNode* b)
{
    return a == b || (a && b && a->index == b->index);
}

bool same_array_bound(const TypeRecord* a, const TypeRecord* b)
{
    if (a->template_parameter || b->template_parameter)
        return same_template_parameter(a->template_parameter, b->template_parameter);
    return a->count == 0 || b->count == 0 || a->count == b->count;
}

bool same_closure(const TypeRecord* a, const TypeRecord* b)
{
    const TypeRecord* a_pointer = a->base;
    const TypeRecord* b_pointer = b->base;
    if (a->object_pointer_kind != b->object_pointer_kind || a_pointer->kind != b_pointer->kind ||
        a_pointer->target_qualifiers != b_pointer->target_qualifiers || a_pointer->base->kind != b_pointer->base->kind)
        return false;
    if (!a_pointer->base->is_function())
        return true;
    // Event handlers of the Pascal-family library are assigned to one another whatever their parameters.
    if (a_pointer->base->return_type()->is_void() && b_pointer->base->return_type()->is_void())
        return true;
    return same_function_type(a_pointer->base, b_pointer->base);
}

bool same_template_reference(const TypeRecord* a, const TypeRecord* b)
{
    return same_type(a->tag->type, b->tag->type) && template_args_equal(a->parameters, b->parameters);
}

// C makes an enumeration compatible with an integer type of the implementation's choice: here the type that holds its
// values. Two enumerations are still not compatible with each other, so only a walk that meets a non-enum is unwrapped.
void unwrap_enum_against_integer(const TypeRecord*& a, const TypeRecord*& b)
{
    if (cplusplus_mode || !a || !b || a->is_enum() == b->is_enum())
        return;
    const TypeRecord*& enumeration = a->is_enum() ? a : b;
    if (enumeration->underlying())
        enumeration = enumeration->underlying();
}

const ParameterNode* skip_this(const ParameterNode* parameters)
{
    return parameters && parameters->name && parameters->name == this_name() ? parameters->next : parameters;
}

} // namespace

bool same_type(const TypeRecord* a, const TypeRecord* b, TypeMatch match)
{
    for (; a != b; a = a->base, b = b->base) {
        unwrap_enum_against_integer(a, b);
        if (a == b)
            return true;
        if (!a || !b || a->kind != b->kind)
            return false;
        switch (a->kind) {
        case TypeKind::near_pointer:
        case TypeKind::far_pointer:
        case TypeKind::far16_pointer:
            if (!target_qualifiers_match(a, b, match))
                return false;
            if (match == TypeMatch::void_matches_char &&
                (is_void_and_character(a->base, b->base) || is_void_and_character(b->base, a->base)))
                return true;
            break;
        case TypeKind::array:
            if (!same_array_bound(a, b))
                return false;
            break;
        case TypeKind::function:
            check_stack_depth();
            if (!same_signature(a, b, match))
                return false;
            break;
        case TypeKind::member_pointer:
            if (match == TypeMatch::ignore_first_qualifiers)
                match = TypeMatch::may_add_qualifiers;
            if (!target_qualifiers_match(a, b, match) || !same_type(a->member_class, b->member_class) ||
                (a->flags ^ b->flags).has(TypeFlag::far_code))
                return false;
            break;
        case TypeKind::class_type: return in_evaluator() && same_class_by_name(a, b);
        case TypeKind::enumeration: return false;
        case TypeKind::closure: return same_closure(a, b);
        case TypeKind::template_reference: return same_template_reference(a, b);
        case TypeKind::dependent_name: return a->name == b->name && same_type(a->base, b->base);
        case TypeKind::template_parameter: return same_template_parameter(a->template_parameter, b->template_parameter);
        default: break;
        }
        if (match == TypeMatch::ignore_first_qualifiers)
            match = TypeMatch::may_add_qualifiers;
    }
    return true;
}

bool same_function_type(const TypeRecord* a, const TypeRecord* b)
{
    constexpr FunctionFlags compared = function_override_flags.without(function_member_qualifiers);
    return a->convention == b->convention && (a->function_flags & compared) == (b->function_flags & compared) &&
           same_type(a->return_type(), b->return_type()) &&
           same_parameter_types(skip_this(a->parameters), skip_this(b->parameters), TypeMatch::exact);
}

bool same_class_by_name(const TypeRecord* a, const TypeRecord* b)
{
    return a->is_class() && b->is_class() && a->tag && b->tag && a->tag->name == b->tag->name;
}

bool same_class_or_name(const TypeRecord* a, const TypeRecord* b)
{
    return a == b || (in_evaluator() && same_class_by_name(a, b));
}

} // namespace qz
