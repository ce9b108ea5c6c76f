// The language's rules for conversions, by the kind of the target. Each decides whether the conversion is allowed and
// what it must warn of, and leaves the change of representation to cast_expression.
#include "compiler/expr/sema/conversions.h"

#include "compiler/core/lex/names.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/parse/type_defaults.h"
#include "compiler/decl/symbols/base_queries.h"
#include "compiler/decl/symbols/lookup.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/cxx/access.h"
#include "compiler/expr/cxx/base_conversion.h"
#include "compiler/expr/cxx/member_selection.h"
#include "compiler/expr/cxx/overload.h"
#include "compiler/expr/cxx/overloaded_names.h"
#include "compiler/expr/fold/fold.h"
#include "compiler/expr/fold/operands.h"
#include "compiler/expr/objects/ctor_dtor_calls.h"
#include "compiler/expr/sema/lvalues.h"
#include "compiler/expr/sema/operators.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/expr_state.h"
#include "compiler/expr/tree/symbol_expr.h"
#include "compiler/expr/tree/value_types.h"
#include "compiler/expr/tree/walk.h"
#include "compiler/unit/body/cleanup_lists.h"

namespace qz {
namespace {

// One conversion under way.
struct Conversion {
    ConversionFlags flags;
    TypeRecord* type;

    bool is_explicit() const { return flags.has(ConversionFlag::is_explicit); }
    bool allows_user_conversion() const { return cplusplus_mode && !flags.has(ConversionFlag::no_user_conversion); }

    ExprNode* fail(ExprNode* expr) const
    {
        return cplusplus_mode ? report_cannot_convert(flags, type, expr)
                              : error_expr(Message::incompatible_type_conversion);
    }

    ExprNode* apply(ExprNode* expr) const;

private:
    ExprNode* through_function(SymbolRecord* function, ExprNode* expr) const;
    ExprNode* from_class(ExprNode* expr) const;
    ExprNode* to_void(ExprNode* expr) const;
    ExprNode* to_bool(ExprNode* expr) const;
    ExprNode* to_number(ExprNode* expr) const;
    ExprNode* to_pointer(ExprNode* expr) const;
    ExprNode* between_pointers(ExprNode* expr, NullCheck check) const;
    ExprNode* between_class_pointers(ExprNode* expr, NullCheck check) const;
    ExprNode* to_reference(ExprNode* expr) const;
    ExprNode* to_class(ExprNode* expr) const;
    ExprNode* to_member_pointer(ExprNode* expr) const;
    ExprNode* to_closure(ExprNode* expr) const;
};

bool may_lose_digits(const TypeRecord* type, const ExprNode* expr)
{
    // Undoing the promotion of a narrow operand loses nothing.
    if (expr->kind == O_CAST && expr->flags.has(NodeFlag::decayed))
        expr = expr->left;
    uint32_t size = value_size(type);
    if (!type->is_integral() || !expr->type->is_integral() || expr->type->is_enum())
        return false;
    if (value_size(expr->type) < target_int_size || value_size(expr->type) <= size)
        return false;
    if (!expr->is_integer_constant())
        return true;
    // A constant may be meant as signed or as unsigned.
    int64_t count = int64_t{1} << (8 * size);
    return size < target_int_size && (expr->value < -count / 2 || expr->value >= count);
}

bool are_related_classes(TypeRecord* a, TypeRecord* b)
{
    return a->is_class() && b->is_class() && (is_base_or_same_class(a, b) || is_base_or_same_class(b, a));
}

// The second half of a user-defined conversion is a standard one that the search has found possible.
ExprNode* Conversion::through_function(SymbolRecord* function, ExprNode* expr) const
{
    return convert_expression(ConversionFlag::is_explicit | ConversionFlag::no_user_conversion, type,
                              make_implicit_member_call(function, expr));
}

ExprNode* Conversion::from_class(ExprNode* expr) const
{
    if (!allows_user_conversion())
        return fail(expr);
    if (SymbolRecord* function = find_user_conversion(Report::yes, expr, type))
        return through_function(function, expr);
    return expr_state.ambiguity_found ? make_error_node() : fail(expr);
}

ExprNode* Conversion::to_void(ExprNode* expr) const
{
    if (expr->type->is_class() && allows_user_conversion())
        if (SymbolRecord* function = find_conversion_function(expr->type, type))
            expr = make_implicit_member_call(function, expr);
    return make_void_expr(cplusplus_mode && expr->type->is_class() ? discard_expr_value(expr) : expr);
}

ExprNode* Conversion::to_bool(ExprNode* expr) const
{
    if (expr->is_constant())
        return cast_constant(type, expr);
    ExprNode* test = make_truth_test(expr);
    return test->is_error() ? test : make_expr_node(O_CAST, type, test);
}

ExprNode* Conversion::to_number(ExprNode* expr) const
{
    if (expr->type->is_arithmetic()) {
        if (!is_explicit() && may_lose_digits(type, expr))
            report_warning(Message::may_lose_digits);
        return cast_expression(type, expr);
    }
    if (!is_address_type(expr->type) || type->is_floating())
        return fail(expr);

    if (cplusplus_mode) {
        if (!is_explicit() || (CONFIG.is_ansi() && value_size(type) < value_size(expr->type)))
            return fail(expr);
    } else if (!is_explicit()) {
        if (value_size(type) != value_size(expr->type))
            return error_expr(Message::nonportable_pointer_conversion);
        report_warning(Message::nonportable_pointer_conversion_warning);
    }
    return cast_expression(type, expr);
}

ExprNode* Conversion::to_pointer(ExprNode* expr) const
{
    if (is_address_type(expr->type))
        return between_pointers(is_explicit() ? expr : narrow_far_pointer(expr), NullCheck::yes);
    if (expr->type->is_floating())
        return error_expr(Message::incompatible_type_conversion);
    if (!expr->type->is_integral())
        return fail(expr);

    if (!is_explicit() && !is_zero_literal(expr)) {
        if (cplusplus_mode)
            return fail(expr);
        bool is_long = expr->type_kind() == TypeKind::long_type || expr->type_kind() == TypeKind::unsigned_long;
        if (is_long && type->kind == TypeKind::near_pointer)
            return error_expr(Message::nonportable_pointer_conversion);
        report_warning(Message::nonportable_pointer_conversion_warning);
    }
    return cast_expression(type, expr);
}

ExprNode* Conversion::between_class_pointers(ExprNode* expr, NullCheck check) const
{
    TypeRecord* from = expr->type->base;
    TypeRecord* to = type->base;
    if (is_base_or_same_class(to, from)) {
        bool ignores_access = is_explicit() || flags.has(ConversionFlag::allow_inaccessible_base);
        if (!(ignores_access ? is_unique_base_class(to, from) : is_accessible_base_class(to, from)))
            return fail(expr);
        return cast_expression(type, convert_to_base_pointer(check, type->target_qualifiers, to, nullptr, expr));
    }
    BasePaths paths = count_base_paths(from, to);
    if (!is_explicit() || paths.count != 1 || paths.virtual_base)
        return fail(expr);
    return convert_to_derived_pointer(check, type, expr);
}

ExprNode* Conversion::between_pointers(ExprNode* expr, NullCheck check) const
{
    TypeRecord* from = expr->type->base;
    TypeRecord* to = type->base;
    bool is_suspicious = !is_explicit() && !type->target_qualifiers.has_all(expr->type->target_qualifiers) &&
                         !is_string_literal_address(expr);
    if (cplusplus_mode && is_suspicious)
        return fail(expr);
    if (cplusplus_mode && from != to && are_related_classes(from, to))
        return between_class_pointers(expr, check);

    if (!is_explicit() && !pointer_convertible(type, expr)) {
        if (from->is_character() && to->is_character() && is_near_pointer_pair(type, expr->type))
            report_warning(Message::mixing_char_pointers);
        else if (cplusplus_mode && !same_type(to, from))
            return fail(expr);
        else
            is_suspicious = true;
    }
    if (is_suspicious)
        report_warning(Message::suspicious_pointer_conversion);
    return cast_expression(type, expr);
}

ExprNode* Conversion::to_reference(ExprNode* expr) const
{
    if (expr->type->is_reference())
        return between_pointers(expr, NullCheck::no);

    TypeRecord* referred = type->base;
    if (expr->type->is_class() && allows_user_conversion() && !are_related_classes(expr->type, referred)) {
        SymbolRecord* function = find_user_conversion(Report::no, expr, type);
        if (function && function->is_conversion())
            return through_function(function, expr);
    }

    ExprNode* object = undo_decay(expr);
    if (object == expr && !yields_lvalue(expr) && !expr->type->is_class()) {
        if (!type->target_qualifiers.has(Qualifier::is_const))
            return fail(expr);
        object = convert_implicitly(referred, expr);
    }
    ExprNode* address = address_of_object(object);
    return address->is_error() ? address : between_pointers(address, NullCheck::no);
}

ExprNode* Conversion::to_class(ExprNode* expr) const
{
    if (!cplusplus_mode)
        return fail(expr);
    instantiate_on_demand(type);
    bool is_derived = expr->type->is_class() && is_base_or_same_class(type, expr->type);
    if (is_derived && !type->has_constructors()) {
        if (!(is_explicit() ? is_unique_base_class(type, expr->type) : is_accessible_base_class(type, expr->type)))
            return fail(expr);
        ExprNode* slice = make_base_class_view(expr, type);
        slice->flags.set(NodeFlag::not_lvalue);
        return slice;
    }
    if (type->has_constructors() && in_evaluator())
        return error_expr(Message::invalid_function_call);

    SymbolRecord* constructors = type->has_constructors() ? find_member(type, constructor_name()) : nullptr;
    if (constructors && (is_derived || is_explicit() || flags.has(ConversionFlag::direct_initialization)))
        if (SymbolRecord* best = resolve_call_overload_quiet(make_pointer_type(type), expr, constructors))
            return construct_temporary(type, expr, best);

    SymbolRecord* function = allows_user_conversion() ? find_user_conversion(Report::yes, expr, type) : nullptr;
    if (!function)
        return allows_user_conversion() && expr_state.ambiguity_found ? make_error_node() : fail(expr);
    return function->is_constructor() ? construct_temporary(type, expr, function) : through_function(function, expr);
}

ExprNode* Conversion::to_member_pointer(ExprNode* expr) const
{
    if (is_zero_literal(expr))
        return cast_expression(type, expr);
    TypeRecord* from = expr->type;
    if (!from->is_member_pointer() || from->base->is_function() != type->base->is_function())
        return fail(expr);

    bool same_member =
        type->base->is_function()
            ? same_function_type(type->base, from->base) && type->target_qualifiers == from->target_qualifiers
            : same_type(type->base, from->base) && type->target_qualifiers.has_all(from->target_qualifiers);
    if (!same_member && !is_explicit())
        return fail(expr);

    // A member of the base is also one of the derived class, so these convert the other way round than pointers.
    if (is_base_or_same_class(from->member_class, type->member_class, BaseMatch::unique)) {
        BaseOffset place = base_subobject_offset(from->member_class, type->member_class);
        if (place.offset < 0)
            return make_error_node();
        return convert_member_pointer(type, place.through_virtual_base() ? place.virtual_pointer_offset + 1 : 0,
                                      place.offset, expr);
    }
    if (!is_explicit() || !is_base_or_same_class(type->member_class, from->member_class, BaseMatch::unique))
        return fail(expr);
    BaseOffset place = base_subobject_offset(type->member_class, from->member_class);
    return place.offset < 0 ? make_error_node() : convert_member_pointer(type, 0, -place.offset, expr);
}

ExprNode* Conversion::to_closure(ExprNode* expr) const
{
    if (is_zero_literal(expr))
        return make_null_closure(type);
    if (!expr->type->is_closure() || expr->type->object_pointer_kind != type->object_pointer_kind)
        return fail(expr);
    const TypeRecord* method = type->base->base;
    if (!is_explicit() && !method->return_type()->is_void() && !same_function_type(method, expr->type->base->base))
        return fail(expr);
    expr->type = type;
    return expr;
}

ExprNode* Conversion::apply(ExprNode* expr) const
{
    if (type->is_void())
        return to_void(expr);
    if (expr->type->is_void())
        return error_expr(Message::void_value_not_allowed);
    if (type->is_reference())
        return to_reference(expr);
    if (type->is_class())
        return to_class(expr);
    if (expr->type->is_class())
        return from_class(expr);
    if (type->is_bool())
        return to_bool(expr);
    if (type->is_arithmetic())
        return to_number(expr);
    if (is_address_type(type))
        return to_pointer(expr);
    if (type->is_member_pointer())
        return to_member_pointer(expr);
    return type->is_closure() ? to_closure(expr) : fail(expr);
}

// A class object that a cast must not hand out as its result, because the result may be modified.
ExprNode* copy_class_object(ExprNode* object)
{
    if (object->type->has_constructors())
        return construct_temporary(object->type, object);
    ExprNode* store = store_in_temporary(object);
    return make_sequence(store, object);
}

} // namespace

ExprNode* convert_expression(ConversionFlags flags, TypeRecord* type, ExprNode* expr)
{
    check_stack_depth();
    if (expr->is_error() || type->is_error())
        return make_error_node();
    if (cplusplus_mode) {
        if (type->is_dependent() || is_dependent_expr(expr))
            return type == expr->type ? expr : make_expr_node(O_CAST, type, expr);
        if (is_overload_kind(expr->kind) && flags.has(ConversionFlag::is_explicit) && !type->is_class())
            expr = resolve_overloaded_name(expr, type);
        if (!expr->type->is_reference() && !(is_overload_kind(expr->kind) && type->is_class()))
            expr = resolve_to_value(expr);
    }
    // What a reference is bound to must stay the object that it is.
    if (!type->is_reference())
        expr = fold_operand(expr);
    if (expr->is_error())
        return expr;

    if (type != expr->type && !((type->is_class() || type->is_member_pointer()) && same_type(type, expr->type)))
        return Conversion{flags, type}.apply(expr);
    if (CONFIG.is_ansi() && flags.has(ConversionFlag::is_explicit))
        expr->flags.set(NodeFlag::not_lvalue);
    return expr;
}

ExprNode* make_explicit_cast(TypeRecord* type, Qualifiers qualifiers, ExprNode* expr)
{
    ExprNode* result = convert_explicitly(type, expr);
    if (result->is_error() || type->is_dependent())
        return result;
    if (type->is_reference())
        return dereference_if_reference(result);

    if (cplusplus_mode && type->is_class() && !result->is_constructed_temporary() && !is_call_kind(result->kind))
        result = copy_class_object(result);
    // A value of that type, no longer a narrow field; or, when it was computed, not more precise than the type.
    bool is_computed = !result->is_constant() && !is_object_designator(result);
    if (result->kind == O_FLD || (result->type == type && is_computed && cast_rounds(type)))
        result = make_expr_node(O_CAST, result->type, result);
    result->flags.clear(NodeFlag::decayed);
    result->flags |= node_flags_of(qualifiers) & NodeFlag::is_const;
    return result;
}

ExprNode* construct_temporary(TypeRecord* class_type, ExprNode* arguments, SymbolRecord* constructor)
{
    if (constructor && !check_member_access(class_type, constructor))
        return make_error_node();
    SymbolRecord* temporary = create_temporary(class_type);
    temporary->flags.set(SymbolFlag::assigned | SymbolFlag::used);
    ExprNode* address = make_address_node(make_symbol_expr(temporary), class_type);
    ExprNode* object =
        make_constructor_call(class_type, address, arguments, ConstructionFlag::yield_object, constructor);
    if (object->is_error())
        return object;
    object->flags |= constructed_temporary_flags;
    object->temporary = temporary;
    return track_temporary(temporary, object);
}

ExprNode* resolve_to_value(ExprNode* expr)
{
    if (expr->kind == O_FIELD)
        expr = member_name_to_expr(expr);
    if (is_overload_kind(expr->kind))
        return report_ambiguous_overload(expr);
    if (expr->kind == O_MEM_FUNC || expr->kind == O_DEP_FUNC)
        return error_expr(Message::member_function_must_be_called);
    return dereference_if_reference(expr);
}

ExprNode* convert_member_pointer(TypeRecord* target, int32_t vbase_offset, int32_t this_adjustment, ExprNode* expr)
{
    if (expr->kind != O_MEMPTR_CON) {
        if (this_adjustment != 0 || vbase_offset != 0 || target->member_pointer_form != expr->type->member_pointer_form)
            expr = make_member_pointer_cast(expr, this_adjustment, vbase_offset);
    } else if (expr->symbol && expr->member_pointer.vbase_offset != 0 && vbase_offset == 0) {
        // The member lies in a virtual base; only the pointer to that base moves.
        expr->member_pointer.vbase_offset += this_adjustment;
    } else if (expr->symbol) {
        expr->member_pointer.offset += this_adjustment;
        expr->member_pointer.vbase_offset = vbase_offset;
    }
    expr->type = target;
    return expr;
}

ExprNode* report_cannot_convert(ConversionFlags flags, TypeRecord* type, ExprNode* expr)
{
    if (is_overload_kind(expr->kind))
        return report_ambiguous_overload(expr);
    return error_expr(flags.has(ConversionFlag::is_explicit) ? Message::cannot_cast : Message::cannot_convert,
                      expr_type_text(expr), type_text(type));
}

ExprNode* report_ambiguous_overload(ExprNode* overloaded_name)
{
    return error_expr(Message::overloaded_name_ambiguous, special_member_name_text(overloaded_name->symbol->name));
}

bool is_string_literal_address(const ExprNode* expr)
{
    return expr->kind == O_ADR && expr->left->flags.has(NodeFlag::string_literal);
}

bool is_near_pointer_pair(const TypeRecord* target, const TypeRecord* source)
{
    return target->kind == TypeKind::near_pointer &&
           (source->kind == TypeKind::near_pointer ||
            (source->kind == TypeKind::far16_pointer && !source->base->is_function()));
}

bool pointer_convertible(TypeRecord* target, const ExprNode* expr)
{
    const TypeRecord* source = expr->type;
    if (target->kind == TypeKind::near_pointer && !is_near_pointer_pair(target, source))
        return false;
    if (target->base->is_void())
        return true;
    if (source->base->is_void())
        return !cplusplus_mode || is_null_pointer_constant(expr);
    // Qualifiers may be added further down only behind a `const`; otherwise they could be smuggled out again.
    bool may_add = cplusplus_mode && target->target_qualifiers.has(Qualifier::is_const);
    return same_type(target->base, source->base, may_add ? TypeMatch::may_add_qualifiers : TypeMatch::exact);
}

bool is_assignable_from(TypeRecord* type, const ExprNode* expr)
{
    const TypeRecord* source = expr->type;
    if (type == source)
        return true;
    if (type->is_class() || source->is_class())
        return same_type(type, source);
    if (source->is_arithmetic())
        return type->is_arithmetic() || is_zero_literal(expr);
    if (!source->is_pointer())
        return !type->is_array() && !type->is_function();
    if (!type->is_pointer())
        return false;
    return !type->base->is_function() || !source->base->is_function() ||
           same_type(type->base, source->base, TypeMatch::void_matches_char);
}

} // namespace qz
