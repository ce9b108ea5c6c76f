// User-defined conversions: a conversion function of the source's class, or a converting constructor of the target's.
// Only one of them may take part in an implicit conversion, so what is ranked here is ranked without further ones.
#include "compiler/core/base/compilation.h"
#include "compiler/core/lex/names.h"
#include "compiler/decl/symbols/base_queries.h"
#include "compiler/decl/symbols/lookup.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/cxx/candidates.h"
#include "compiler/unit/templates/deduction.h"

#include <algorithm>

namespace qz {
namespace {

void collect_conversion_functions(TypeRecord* class_type, TypeRecord* target, std::vector<SymbolRecord*>& functions)
{
    check_stack_depth();
    size_t derived_count = functions.size();
    auto add = [&](SymbolRecord* function) {
        auto hides = [&](const SymbolRecord* other) {
            return other == function ||
                   (other->owner != function->owner && is_base_or_same_class(function->owner, other->owner) &&
                    same_type(other->type->return_type(), function->type->return_type()));
        };
        if (std::none_of(functions.begin(), functions.begin() + static_cast<ptrdiff_t>(derived_count), hides))
            functions.push_back(function);
    };

    SymbolRecord* own = find_member(class_type, conversion_name());
    bool has_templates = false;
    for (SymbolRecord* function = own; function; function = function->next_overload) {
        has_templates |= is_function_template(function);
        if (!is_function_template(function) && !function->has(SymbolFlag::using_member))
            add(function);
    }
    if (has_templates && target)
        for (SymbolRecord* instance : instantiate_for_conversion(own, target))
            add(instance);

    for (const ClassBaseNode* node = class_type->bases(); node; node = node->next)
        if (!node->is_added_by_layout() && node->base->is_class())
            collect_conversion_functions(node->base, target, functions);
}

struct ConversionCandidate {
    SymbolRecord* function;
    Match result; // from the function's result to the target
    bool fits_object;
};

// Of two results that both convert to one target, the one that lies nearer to it in the class hierarchy.
Preference compare_results(TypeRecord* a, TypeRecord* b)
{
    bool are_members = a->is_member_pointer() && b->is_member_pointer();
    if (are_members)
        return compare_results(b->member_class, a->member_class);
    if (a->is_pointer() && b->is_pointer())
        return compare_results(a->base, b->base);
    if (!a->is_class() || !b->is_class())
        return Preference::neither;
    return prefer(is_base_or_same_class(a, b), is_base_or_same_class(b, a));
}

Preference compare_conversion_functions(const ConversionCandidate& a, const ConversionCandidate& b)
{
    Qualifiers a_qualifiers = a.function->qualifiers();
    Qualifiers b_qualifiers = b.function->qualifiers();
    // How well the object fits counts for more than qualifiers that the result gains.
    Rank a_family = std::min(a.result.rank, Rank::qualified);
    Rank b_family = std::min(b.result.rank, Rank::qualified);
    const Preference criteria[] = {
        prefer(a.fits_object, b.fits_object),
        prefer(!a.result.is_lenient, !b.result.is_lenient),
        prefer(a_family > b_family, b_family > a_family),
        prefer(b_qualifiers.has_all(a_qualifiers), a_qualifiers.has_all(b_qualifiers)),
        prefer(a.result.rank > b.result.rank, b.result.rank > a.result.rank),
        compare_results(describe_result(a.function).type, describe_result(b.function).type),
        prefer(!a.function->type->is_template_related(), !b.function->type->is_template_related()),
    };
    for (Preference preference : criteria)
        if (preference != Preference::neither)
            return preference;
    return Preference::neither;
}

// `rank_result` says how well the result of a function suits.
template <class RankResult>
Choice select_conversion_function(const ConversionSource& source, TypeRecord* target, RankResult rank_result)
{
    std::vector<ConversionCandidate> viable;
    for (SymbolRecord* function : visible_conversion_functions(source.type, target))
        if (Match result = rank_result(describe_result(function)))
            viable.push_back({function, result, function->qualifiers().has_all(source.qualifiers)});
    if (viable.empty())
        return {};

    const ConversionCandidate* best = &viable.front();
    for (const ConversionCandidate& candidate : viable)
        if (compare_conversion_functions(candidate, *best) == Preference::first)
            best = &candidate;
    for (const ConversionCandidate& candidate : viable)
        if (&candidate != best && compare_conversion_functions(*best, candidate) != Preference::first)
            return {best->function, candidate.function};
    return {best->function};
}

Choice choose_conversion_function(const ConversionSource& source, TypeRecord* target)
{
    return select_conversion_function(source, target, [&](const ConversionSource& result) {
        Match match = rank_type_conversion(result, target, Conversions::standard_only);
        return match.is_lenient && target->is_reference() ? Match{} : match;
    });
}

Choice resolve_converting_constructor(const ConversionSource& source, TypeRecord* class_type)
{
    SymbolRecord* constructors = find_member(class_type, constructor_name());
    if (!constructors || !source.expr)
        return {};
    CallSite call{
        .arguments = source.expr, .form = CallForm::copy_initialization, .conversions = Conversions::standard_only};
    return select_best_viable_function(call, {&constructors, 1});
}

BuiltinMask category_of(const TypeRecord* type)
{
    if (type->is_arithmetic())
        return type->is_floating() ? BuiltinCategory::floating : BuiltinCategory::integral;
    if (type->is_member_pointer())
        return BuiltinCategory::member_pointer;
    return type->is_pointer() ? BuiltinCategory::pointer : BuiltinMask{};
}

} // namespace

std::vector<SymbolRecord*> visible_conversion_functions(TypeRecord* class_type, TypeRecord* target)
{
    std::vector<SymbolRecord*> functions;
    collect_conversion_functions(class_type, target, functions);
    return functions;
}

Choice choose_user_conversion(const ConversionSource& source, TypeRecord* target)
{
    Choice function = source.type->is_class() ? choose_conversion_function(source, target) : Choice{};
    TypeRecord* object = strip_reference(target);
    bool needs_lvalue = target->is_reference() && target->target_qualifiers != Qualifier::is_const;
    bool binds_directly = function.best && target->is_reference() && describe_result(function.best).is_lvalue;
    if (function.rival || !object->is_class() || needs_lvalue || binds_directly)
        return function;

    Choice constructor = resolve_converting_constructor(source, object);
    if (function.best && constructor.best)
        return {function.best, constructor.best};
    return constructor.best ? constructor : function;
}

Choice choose_builtin_conversion(const ConversionSource& source, BuiltinMask mask)
{
    return select_conversion_function(source, nullptr, [&](const ConversionSource& result) {
        bool is_modifiable = result.is_lvalue && !result.qualifiers.has(Qualifier::is_const);
        bool qualifies =
            mask.has_any(category_of(result.type)) && (is_modifiable || !mask.has(BuiltinCategory::lvalue));
        return Match{qualifies ? Rank::standard : Rank::none};
    });
}

SymbolRecord* find_user_conversion(Report report, ExprNode* source, TypeRecord* target)
{
    return settle(choose_user_conversion(describe_source(source), target), report);
}

SymbolRecord* find_builtin_conversion(Report report, ExprNode* source, BuiltinMask mask)
{
    return settle(choose_builtin_conversion(describe_source(source), mask), report);
}

} // namespace qz
