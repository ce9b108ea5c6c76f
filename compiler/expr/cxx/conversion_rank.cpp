// Each implicit conversion has a rank. Two of the same rank may still be told apart by their targets: the nearer base
// class and the less qualified reference are the better ones.
#include "compiler/expr/cxx/conversion_rank.h"

#include "compiler/core/options/options.h"
#include "compiler/decl/parse/type_defaults.h"
#include "compiler/decl/symbols/base_queries.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/cxx/overloaded_names.h"
#include "compiler/expr/sema/conversions.h"
#include "compiler/expr/sema/lvalues.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/value_types.h"
#include "compiler/expr/tree/walk.h"

namespace qz {
namespace {

bool is_proper_base(TypeRecord* base, TypeRecord* derived)
{
    return base != derived && base->is_class() && derived->is_class() && is_accessible_base_class(base, derived);
}

Rank rank_pointers(const ConversionSource& source, TypeRecord* target)
{
    TypeRecord* from = source.type;
    bool is_wider = target->kind > from->kind;
    if (target->kind != from->kind && !is_wider && !is_near_pointer_pair(target, from))
        return Rank::none;

    // A string literal is not to be written to, whatever its type says.
    Qualifiers has = from->target_qualifiers;
    bool is_literal = source.expr && is_string_literal_address(source.expr);
    if (is_literal)
        has.set(Qualifier::is_const);
    bool keeps_qualifiers = target->target_qualifiers.has_all(has) || is_literal;

    bool is_same = same_type(target->base, from->base);
    if (is_same && target->target_qualifiers == has)
        return is_wider ? Rank::wider_pointer : Rank::exact;
    if (!keeps_qualifiers)
        return Rank::none;
    if (is_same || (target->target_qualifiers.has(Qualifier::is_const) &&
                    same_type(target->base, from->base, TypeMatch::may_add_qualifiers)))
        return is_wider ? Rank::qualified_wider_pointer : Rank::qualified;
    bool converts = target->base->is_void() || (from->base->is_void() && source.is_null) ||
                    is_proper_base(target->base, from->base);
    return converts ? Rank::standard : Rank::none;
}

Rank rank_member_pointers(TypeRecord* from, TypeRecord* target)
{
    bool same_member =
        target->base->is_function()
            ? from->base->is_function() && same_function_type(target->base, from->base) &&
                  target->target_qualifiers == from->target_qualifiers
            : same_type(target->base, from->base) && target->target_qualifiers.has_all(from->target_qualifiers);
    if (!same_member)
        return Rank::none;
    if (from->member_class == target->member_class)
        return target->target_qualifiers == from->target_qualifiers ? Rank::exact : Rank::qualified;
    return is_proper_base(from->member_class, target->member_class) ? Rank::standard : Rank::none;
}

bool is_promotion(const TypeRecord* from, const TypeRecord* target)
{
    if (from->is_floating())
        return (from->kind == TypeKind::float_type && target->kind == TypeKind::double_type) ||
               (target->kind == TypeKind::long_double && CONFIG.has_extensions());
    if (value_size(from) < target_int_size)
        return target->kind == TypeKind::int_type;
    return from->is_enum() && target->kind == from->underlying()->kind;
}

Match rank_standard(const ConversionSource& source, TypeRecord* target)
{
    TypeRecord* from = source.type;
    if (source.expr && is_overload_kind(source.expr->kind))
        return {match_overloaded_name(target, source.expr) ? Rank::exact : Rank::none};
    if (source.expr && source.expr->kind == O_MEM_FUNC)
        return {target->is_closure() ? Rank::exact : Rank::none};
    if (from->is_pointer() && target->is_pointer())
        return {rank_pointers(source, target)};
    if (same_type(from, target))
        return {Rank::exact};

    if (from->is_arithmetic() && target->is_enum())
        return {CONFIG.has_extensions() ? Rank::standard : Rank::none, true};
    if (from->is_arithmetic() && target->is_arithmetic())
        return {is_promotion(from, target) ? Rank::promotion : Rank::standard};
    if (from->is_member_pointer() && target->is_member_pointer())
        return {rank_member_pointers(from, target)};

    bool is_pointer_like = target->is_pointer() || target->is_member_pointer() || target->is_closure();
    bool converts = (is_pointer_like && source.is_null && from->is_integral()) || is_proper_base(target, from) ||
                    (target->is_bool() && (from->is_pointer() || from->is_member_pointer() || from->is_closure()));
    return {converts ? Rank::standard : Rank::none};
}

Match rank_user_defined(const ConversionSource& source, TypeRecord* target)
{
    if (!source.type->is_class() && !strip_reference(target)->is_class())
        return {};
    SymbolRecord* function = choose_user_conversion(source, target).unique();
    return {.rank = function ? Rank::user_defined : Rank::none, .function = function};
}

Match rank_value(const ConversionSource& source, TypeRecord* target, Conversions allowed)
{
    Match match = rank_standard(source, target);
    return match || allowed == Conversions::standard_only ? match : rank_user_defined(source, target);
}

// Binding to the object itself or to a base of it.
Rank rank_direct_binding(TypeRecord* object, Qualifiers has, TypeRecord* referred, Qualifiers wanted)
{
    if (!wanted.has_all(has))
        return Rank::none;
    if (same_type(object, referred))
        return wanted == has ? Rank::exact : Rank::qualified;
    return is_proper_base(referred, object) ? Rank::standard : Rank::none;
}

Match rank_reference(const ConversionSource& source, TypeRecord* target, Conversions allowed)
{
    TypeRecord* referred = target->base;
    Qualifiers wanted = target->target_qualifiers;
    if (source.expr && is_overload_kind(source.expr->kind) && referred->is_function())
        return rank_standard(source, target);
    if (source.expr && !source.type->is_class() && (referred->is_array() || referred->is_function())) {
        ExprNode* object = undo_decay(source.expr);
        return {rank_direct_binding(object->type, qualifiers_of(object), referred, wanted)};
    }

    bool takes_temporary = wanted == Qualifier::is_const;
    bool is_overloaded = source.expr && is_overload_kind(source.expr->kind);
    if (!is_overloaded && (same_type(source.type, referred) || is_proper_base(referred, source.type))) {
        Rank rank = rank_direct_binding(source.type, source.qualifiers, referred, wanted);
        if (source.is_lvalue || takes_temporary)
            return {rank};
        // A class may still hand itself over through a conversion, as one that passes on ownership does.
        return source.is_class_temporary ? Match{} : Match{rank, true};
    }
    if (takes_temporary) {
        Match match = rank_standard(source, referred);
        return match || allowed == Conversions::standard_only ? match : rank_user_defined(source, target);
    }

    if (allowed == Conversions::all && source.type->is_class())
        if (Match match = rank_user_defined(source, target);
            match && match.function->type->return_type()->is_reference())
            return match;
    if (source.qualifiers.has(Qualifier::is_const) || (source.expr && source.expr->is_constant()))
        return {};
    return {rank_standard(source, referred).rank, true};
}

Preference prefer_fewer_qualifiers(Qualifiers first, Qualifiers second)
{
    return prefer(second.has_all(first), first.has_all(second));
}

// Between two targets that the source reaches by conversions of the same rank.
Preference compare_targets(TypeRecord* source, TypeRecord* first, TypeRecord* second)
{
    TypeRecord* a = strip_reference(first);
    TypeRecord* b = strip_reference(second);
    if (same_type(a, b))
        return first->is_reference() && second->is_reference()
                   ? prefer_fewer_qualifiers(first->target_qualifiers, second->target_qualifiers)
                   : Preference::neither;
    if (source->is_arithmetic())
        return Preference::neither;
    if (a->is_bool() || b->is_bool())
        return prefer(b->is_bool(), a->is_bool());
    if (a->is_member_pointer() && b->is_member_pointer())
        return prefer(is_proper_base(a->member_class, b->member_class),
                      is_proper_base(b->member_class, a->member_class));

    if (a->is_pointer() && b->is_pointer()) {
        if (a->kind != b->kind)
            return prefer(is_near_pointer_pair(a, source), is_near_pointer_pair(b, source));
        bool first_converts = same_type(b, a, TypeMatch::may_add_qualifiers);
        bool second_converts = same_type(a, b, TypeMatch::may_add_qualifiers);
        if (first_converts || second_converts)
            return prefer(first_converts, second_converts);
        a = a->base;
        b = b->base;
        if (a->is_void() || b->is_void())
            return prefer(b->is_void(), a->is_void());
    }
    return prefer(is_proper_base(b, a), is_proper_base(a, b));
}

// A reference that adds qualifiers is worse than one that does not, but no worse than passing by value.
Rank rank_of_value(const ConversionSource& source, const Match& match)
{
    bool only_binds = match.rank == Rank::qualified && match.target->is_reference() &&
                      (!match.target->base->is_pointer() || same_type(match.target->base, source.type));
    return only_binds ? Rank::exact : match.rank;
}

} // namespace

ConversionSource describe_source(ExprNode* expr)
{
    if (expr->type->is_reference())
        return {.type = expr->type->base, .qualifiers = expr->type->target_qualifiers, .expr = expr, .is_lvalue = true};

    const SymbolRecord* named = expr->kind == O_ID ? expr->symbol : nullptr;
    bool is_named_zero = named && named->kind == SymbolKind::named_constant && named->value == 0;
    bool is_temporary =
        expr->is_constructed_temporary() || (expr->kind == O_AUTO && expr->symbol && expr->symbol->is_temporary());
    return {.type = expr->type,
            .qualifiers = qualifiers_of(expr),
            .expr = expr,
            .is_lvalue = !is_temporary && yields_lvalue(expr),
            .is_class_temporary = expr->is_constructed_temporary(),
            .is_null =
                (is_null_pointer_constant(expr) || is_named_zero) && !expr->type->is_bool() && !expr->type->is_enum()};
}

Match rank_type_conversion(const ConversionSource& source, TypeRecord* target, Conversions allowed)
{
    check_stack_depth();
    if (target->is_error())
        return {};
    Match match =
        target->is_reference() ? rank_reference(source, target, allowed) : rank_value(source, target, allowed);
    match.target = target;
    return match;
}

Match rank_operator_object(const ConversionSource& object, TypeRecord* owner, Qualifiers this_qualifiers)
{
    bool is_inherited = owner != object.type && this_qualifiers.has_all(object.qualifiers);
    return {.rank = is_inherited ? Rank::standard
                                 : rank_direct_binding(object.type, object.qualifiers, owner, this_qualifiers),
            .target = make_reference_type(owner, this_qualifiers)};
}

Preference compare_matches(const ConversionSource& source, const Match& first, const Match& second)
{
    if (!first.target || !second.target)
        return prefer(first.rank > second.rank, second.rank > first.rank);
    Rank a = rank_of_value(source, first);
    Rank b = rank_of_value(source, second);
    if (a != b)
        return prefer(a > b, b > a);
    if (a != Rank::user_defined)
        return compare_targets(source.type, first.target, second.target);

    // Only what follows the same user-defined conversion can be compared.
    if (first.function != second.function)
        return Preference::neither;
    if (first.function->is_constructor())
        return compare_targets(first.function->owner, first.target, second.target);
    ConversionSource result = describe_result(first.function);
    return compare_matches(result, rank_type_conversion(result, first.target, Conversions::standard_only),
                           rank_type_conversion(result, second.target, Conversions::standard_only));
}

ConversionSource describe_result(const SymbolRecord* conversion)
{
    TypeRecord* result = conversion->type->return_type();
    if (result->is_reference())
        return {.type = result->base, .qualifiers = result->target_qualifiers, .is_lvalue = true};
    return {
        .type = result, .qualifiers = conversion->type->return_qualifiers(), .is_class_temporary = result->is_class()};
}

} // namespace qz
