// Overload resolution. Every candidate that can take the arguments gets a match for each of them; the best candidate
// is the one that is worse than no other for any argument and better for at least one. Candidates that need one of the
// dialect's leniencies take part only when there are no others.
#include "compiler/expr/cxx/overload.h"

#include "compiler/core/lex/names.h"
#include "compiler/core/options/options.h"
#include "compiler/core/target/predefined_names.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/parse/type_defaults.h"
#include "compiler/decl/symbols/lookup.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/cxx/access.h"
#include "compiler/expr/cxx/candidates.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/expr_state.h"
#include "compiler/expr/tree/walk.h"
#include "compiler/unit/templates/deduction.h"

#include <algorithm>

namespace qz {
namespace {

struct Candidate {
    SymbolRecord* function;
    std::vector<Match> matches = {};
    bool is_lenient = false;
    bool ranks_object = false; // an ordinary call of a member that has a `this`
};

bool takes_object(const SymbolRecord* function)
{
    return function->is_member_function() && !function->is_static_member() && !function->is_constructor();
}

bool is_template_instance(const SymbolRecord* function)
{
    const SymbolRecord* origin = function->links().origin;
    return origin && is_function_template(origin);
}

class Resolver {
public:
    explicit Resolver(const CallSite& call) : call_{call}
    {
        ExprNode* list = call.arguments;
        for (ExprNode* argument : arguments_of(list))
            sources_.push_back(describe_source(argument));
    }

    void add_set(SymbolRecord* set)
    {
        bool has_templates = false;
        for (SymbolRecord* entry = set; entry; entry = entry->next_overload) {
            if (entry->name_space == NameSpace::hidden_extern) // only some other block has declared it
                continue;
            SymbolRecord* function = declared_function(entry);
            has_templates |= is_function_template(function);
            if (function->is_function() && !is_function_template(function) && !call_.explicit_arguments.given)
                add_function(function, set->owner);
        }
        if (!has_templates)
            return;
        bool skips_object = call_.form == CallForm::operator_call && set->is_member_function();
        ExprNode* arguments = skips_object ? remaining_arguments(call_.arguments) : call_.arguments;
        for (SymbolRecord* instance : instantiate_for_call(set, arguments, call_.explicit_arguments))
            add_function(instance, set->owner);
    }

    // A candidate that is called through the function pointer that it returns.
    void add_surrogate(SymbolRecord* conversion, TypeRecord* called)
    {
        Candidate candidate{conversion};
        if (match_parameters(candidate, called))
            viable_.push_back(std::move(candidate));
    }

    Resolution choose()
    {
        if (std::any_of(viable_.begin(), viable_.end(), [](const Candidate& c) { return !c.is_lenient; }))
            std::erase_if(viable_, [](const Candidate& c) { return c.is_lenient; });
        if (viable_.empty())
            return {};

        Candidate* best = &viable_.front();
        for (Candidate& candidate : viable_)
            if (&candidate != best && compare(candidate, *best) == Preference::first)
                best = &candidate;
        SymbolRecord* rival = nullptr;
        for (const Candidate& candidate : viable_)
            if (!rival && &candidate != best && compare(*best, candidate) != Preference::first)
                rival = candidate.function;
        return {{best->function, rival}, std::move(best->matches), best->is_lenient};
    }

private:
    // `set_owner` is the class whose member the function counts as, which a using-declaration changes.
    void add_function(SymbolRecord* function, TypeRecord* set_owner)
    {
        if (call_.form == CallForm::copy_initialization && function->has(MemberFlag::is_explicit))
            return;
        if (std::any_of(viable_.begin(), viable_.end(), [&](const Candidate& c) { return c.function == function; }))
            return;

        Candidate candidate{function};
        if (call_.form == CallForm::operator_call && function->is_member_function()) {
            Match object = rank_operator_object(sources_.front(), set_owner, function->qualifiers());
            if (!object)
                return;
            candidate.matches.push_back(object);
        } else if (takes_object(function)) {
            // A call without a fitting object is reported, or only warned of, once the function has been chosen.
            candidate.ranks_object = call_.object_type != nullptr;
            candidate.is_lenient =
                !call_.object_type || !function->qualifiers().has_all(call_.object_type->target_qualifiers);
        }
        if (match_parameters(candidate, function->type))
            viable_.push_back(std::move(candidate));
    }

    bool takes_argument_count(const TypeRecord* type, size_t count) const
    {
        const ParameterNode* parameter = skip_hidden_parameters(type->parameters);
        for (; count > 0 && parameter; --count)
            parameter = parameter->next;
        return count > 0 ? type->is_variadic() || !type->has_prototype() : !parameter || parameter->has_default();
    }

    bool match_parameters(Candidate& candidate, TypeRecord* type) const
    {
        if (!takes_argument_count(type, sources_.size() - candidate.matches.size()))
            return false;
        const ParameterNode* parameter = skip_hidden_parameters(type->parameters);
        for (size_t i = candidate.matches.size(); i < sources_.size(); ++i) {
            Match match = parameter ? rank_type_conversion(sources_[i], parameter->type, call_.conversions)
                                    : Match{Rank::ellipsis};
            if (!match)
                return false;
            candidate.is_lenient |= match.is_lenient;
            candidate.matches.push_back(match);
            parameter = parameter ? parameter->next : nullptr;
        }
        return true;
    }

    Preference compare_objects(const Candidate& a, const Candidate& b) const
    {
        if (!a.ranks_object || !b.ranks_object)
            return Preference::neither;
        Qualifiers object = call_.object_type->target_qualifiers;
        Qualifiers first = a.function->qualifiers();
        Qualifiers second = b.function->qualifiers();
        if (first.has_all(object) != second.has_all(object))
            return prefer(first.has_all(object), second.has_all(object));
        return prefer(second.has_all(first), first.has_all(second));
    }

    // Between functions that suit the arguments equally well.
    static Preference break_tie(SymbolRecord* a, SymbolRecord* b)
    {
        if (is_template_instance(a) && is_template_instance(b))
            return prefer(is_more_specialized_instance(a, b), is_more_specialized_instance(b, a));
        if (is_template_instance(a) || is_template_instance(b))
            return prefer(is_template_instance(b), is_template_instance(a));
        if (a->is_class_member() || b->is_class_member() || !same_type(a->type, b->type))
            return Preference::neither;

        // One function that a header declares both at file level and in a namespace.
        if (!a->namespace_scope != !b->namespace_scope)
            return prefer(!a->namespace_scope, !b->namespace_scope);
        bool is_one_c_function = a->language == Language::c && b->language == Language::c;
        return is_one_c_function ? prefer(a->scope_id < b->scope_id, b->scope_id < a->scope_id) : Preference::neither;
    }

    Preference compare(const Candidate& a, const Candidate& b) const
    {
        Preference verdict = compare_objects(a, b);
        for (size_t i = 0; i < sources_.size(); ++i) {
            Preference here = compare_matches(sources_[i], a.matches[i], b.matches[i]);
            if (here == Preference::neither)
                continue;
            if (verdict != Preference::neither && verdict != here)
                return Preference::neither;
            verdict = here;
        }
        return verdict != Preference::neither ? verdict : break_tie(a.function, b.function);
    }

    const CallSite& call_;
    std::vector<ConversionSource> sources_;
    std::vector<Candidate> viable_;
};

} // namespace

SymbolRecord* settle(Choice choice, Report report)
{
    if (choice.rival && report == Report::yes && are_indistinguishable_instances(choice.best, choice.rival))
        report_error_symbol(Message::overloaded_name_ambiguous, choice.best);
    else if (choice.rival && report == Report::yes)
        report_error(Message::ambiguity, symbol_text(choice.best, TextStyle::full),
                     symbol_text(choice.rival, TextStyle::full));
    expr_state.ambiguity_found = choice.rival != nullptr;
    return choice.unique();
}

Resolution select_best_viable_function(const CallSite& call, std::span<SymbolRecord* const> sets)
{
    Resolver resolver{call};
    for (SymbolRecord* set : sets)
        resolver.add_set(set);
    return resolver.choose();
}

SymbolRecord* resolve_call(const CallSite& call, std::span<SymbolRecord* const> sets)
{
    Resolution resolution = select_best_viable_function(call, sets);
    // Under -VF the caller goes on with the `operator new` for single objects.
    bool has_fallback =
        CONFIG.foreign_library != ForeignLibrary::none && sets.front()->name == predefined_names.array_new;
    if (!resolution.best && call.explicit_arguments.given &&
        instantiate_for_call(sets.front(), call.arguments, call.explicit_arguments).empty())
        report_error_symbol(Message::cannot_generate_specialization, sets.front());
    else if (!resolution.best && !has_fallback)
        report_error(Message::no_match, call_signature_text(sets.front(), call.arguments));
    return settle(resolution, Report::yes);
}

SymbolRecord* resolve_call_overload(TypeRecord* object_type, ExprNode* arguments, SymbolRecord* set)
{
    return resolve_call({.arguments = arguments, .object_type = object_type}, {&set, 1});
}

SymbolRecord* resolve_call_overload_quiet(TypeRecord* object_type, ExprNode* arguments, SymbolRecord* set)
{
    return settle(select_best_viable_function({.arguments = arguments, .object_type = object_type}, {&set, 1}),
                  Report::no);
}

SymbolRecord* resolve_overload_through_result(ExprNode* object, ExprNode* arguments)
{
    CallSite call{.arguments = arguments};
    Resolver resolver{call};
    for (SymbolRecord* conversion : visible_conversion_functions(object->type)) {
        TypeRecord* result = describe_result(conversion).type;
        if (TypeRecord* called = result->is_pointer() ? result->base : result; called->is_function())
            resolver.add_surrogate(conversion, called);
    }
    return settle(resolver.choose(), Report::no);
}

bool check_copy_constructor(CopySource source, TypeRecord* class_type)
{
    SymbolRecord* constructors = find_member(class_type, constructor_name());
    if (!constructors)
        return true;
    ExprNode* object = make_expr_node(O_IND, class_type, make_int_constant(0, make_pointer_type(class_type)));
    object->flags.set(NodeFlag::is_const, source == CopySource::const_object && CONFIG.is_ansi());

    Resolution resolution = select_best_viable_function({.arguments = object}, {&constructors, 1});
    if (!resolution.best)
        report_error(Message::no_match, copy_signature_text(constructors, qualifiers_of(object)));
    SymbolRecord* constructor = settle(resolution, Report::yes);
    return constructor && check_member_access(class_type, constructor);
}

} // namespace qz
