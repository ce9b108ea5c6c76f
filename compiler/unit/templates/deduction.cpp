// Each function template of an overload set is tried by itself: its explicit arguments are bound, the others are
// deduced, and its type is substituted. A failure at any step is silent and only takes the template out of the running.
#include "compiler/unit/templates/deduction.h"

#include "compiler/core/lex/names.h"
#include "compiler/decl/classes/function_matching.h"
#include "compiler/decl/parse/type_defaults.h"
#include "compiler/decl/symbols/lookup.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/tree/walk.h"
#include "compiler/unit/templates/arguments.h"
#include "compiler/unit/templates/bindings.h"
#include "compiler/unit/templates/generation.h"
#include "compiler/unit/templates/matching.h"
#include "compiler/unit/templates/template_ids.h"

#include <algorithm>

namespace qz {
namespace {

// ---- Instances

// The template's parameters are bound. Null if its type cannot be formed with them.
SymbolRecord* make_function_instance(SymbolRecord* function_template, TemplateArg* arguments, const QuietCheck& quiet)
{
    NameRecord* key = instance_key(function_template, arguments);
    if (SymbolRecord* known = find_instance(key, function_template, arguments))
        return known;

    SymbolRecord* instance = make_instance_symbol(function_template);
    TemplateLinks& links = writable_links(instance);
    links.primary = function_template;
    links.arguments = links.bindings = arguments;
    TypeRecord* type = substitute_function_type(function_template->type, instance);
    if (type->is_error() || quiet.failed())
        return nullptr;
    instance->type = type;
    instance->type->flags.set(TypeFlag::template_related);
    instance->scope_id = 0; // no lookup finds it
    instance->chain = std::exchange(key->symbol, instance);
    record_declaration_position(instance);
    link_instance(instance, function_template);
    return instance;
}

bool bind_explicit_arguments(ParameterNode* parameter, const TemplateArg* argument)
{
    for (; argument; argument = argument->next, parameter = parameter->next) {
        const TemplateArg* checked = parameter ? check_template_arg(parameter, argument) : nullptr;
        if (!checked)
            return false;
        bind_argument(parameter, checked);
    }
    return true;
}

// `deduce(template)` binds the parameters that the explicit arguments leave open.
template <class Deduce>
SymbolRecord* try_template(SymbolRecord* function_template, const TemplateArg* explicit_arguments, const Deduce& deduce)
{
    const BindingScope bindings;
    const QuietCheck quiet;
    const ScopedValue concrete{declaration.flags, {}};
    bind_enclosing_templates(function_template);
    ParameterNode* parameters = template_params(function_template);
    unbind_template_params(parameters, ParameterFlag::deducible);
    if (!bind_explicit_arguments(parameters, explicit_arguments) || !deduce(function_template))
        return nullptr;
    TemplateArg* arguments = instance_argument_list(parameters);
    if (!arguments || quiet.failed() || template_args_dependent(arguments))
        return nullptr;
    return make_function_instance(function_template, arguments, quiet);
}

bool have_same_signature(const SymbolRecord* a, const SymbolRecord* b)
{
    return a->qualifiers() == b->qualifiers() && compare_parameter_lists(a->type->parameters, b->type->parameters) &&
           (!a->is_conversion() || same_type(a->type->return_type(), b->type->return_type()));
}

Instances keep_most_specialized(const Instances& instances)
{
    Instances kept;
    for (SymbolRecord* instance : instances) {
        const auto beats_it = [&](SymbolRecord* other) {
            return other != instance && have_same_signature(other, instance) &&
                   is_more_specialized_instance(other, instance);
        };
        if (std::none_of(instances.begin(), instances.end(), beats_it))
            kept.push_back(instance);
    }
    return kept;
}

template <class Deduce>
Instances try_templates(SymbolRecord* overloads, ExplicitArguments explicit_arguments, const Deduce& deduce)
{
    check_stack_depth();
    Instances instances;
    for (SymbolRecord* entry = overloads; entry; entry = entry->next_overload) {
        SymbolRecord* function =
            entry->has(SymbolFlag::using_member) ? entry->target : resolve_using_declaration(entry);
        if (!is_function_template(function) || entry->name_space == NameSpace::hidden_extern)
            continue;
        SymbolRecord* instance = try_template(function, explicit_arguments.list, deduce);
        if (instance && std::find(instances.begin(), instances.end(), instance) == instances.end())
            instances.push_back(instance);
    }
    return instances;
}

// ---- Calls

// Any type but a reference is itself.
QualifiedType referred_type(TypeRecord* type)
{
    return type->is_reference() ? QualifiedType{type->base, type->target_qualifiers} : QualifiedType{type, {}};
}

// An array or a function as it was before it decayed.
QualifiedType type_of_argument(const ExprNode* argument)
{
    if (argument->kind == O_ADR && argument->flags.has(NodeFlag::decayed) &&
        (argument->left->type->is_array() || argument->left->type->is_function()))
        argument = argument->left;
    if (argument->type->is_reference())
        return referred_type(argument->type);
    return {argument->type, make_qualifiers(argument->is_const(), argument->is_volatile())};
}

// A `const` argument passed by value makes a plain `T` const, unless another argument says otherwise.
bool match_by_value(const ParameterNode& parameter, QualifiedType actual)
{
    if (actual.type->is_array())
        actual = {make_pointer_type(actual.type->element(), actual.qualifiers), {}};
    else if (actual.type->is_function())
        actual = {make_pointer_type(actual.type), {}};

    ParameterNode* bare =
        parameter.type->kind == TypeKind::template_parameter ? parameter.type->template_parameter : nullptr;
    if (bare && bare->is_bound())
        return same_type(bare->bound_type, actual.type);
    if (!match_template_type({parameter.type, parameter.qualifiers}, actual, Leeway::derived))
        return false;
    if (bare)
        bare->flags.set(ParameterFlag::loosely_bound);
    return true;
}

bool match_parameter(const ParameterNode& parameter, QualifiedType actual)
{
    if (!parameter.type->is_reference())
        return match_by_value(parameter, actual);
    return match_template_type(referred_type(parameter.type), actual, Leeway::derived);
}

QualifiedType type_of_function_name(SymbolRecord* function, const ExprNode* name)
{
    if (function->is_member_function() && !function->is_static_member())
        return {make_member_pointer_for_class(function->qualifiers(), function->type, function->owner), {}};
    return {name->flags.has(NodeFlag::address_taken) ? make_pointer_type(function->type) : function->type, {}};
}

// The functions that an overloaded name may mean; none if a template makes that an open question.
Instances functions_named_by(const ExprNode* name)
{
    if (name->flags.has(NodeFlag::has_template_args))
        return instantiate_for_type(name->symbol, nullptr, {name->member.template_args, true});
    Instances functions;
    for (SymbolRecord* entry = name->symbol; entry; entry = entry->next_overload) {
        if (is_function_template(entry))
            return {};
        functions.push_back(resolve_using_declaration(entry));
    }
    return functions;
}

// An overloaded name deduces something only if exactly one of its functions fits. Other arguments may do it instead.
void match_overloaded_argument(const ParameterNode& parameter, const ExprNode* name)
{
    Instances fitting = functions_named_by(name);
    std::erase_if(fitting, [&](SymbolRecord* function) {
        const BindingScope trial;
        return !match_parameter(parameter, type_of_function_name(function, name));
    });
    if (fitting.size() == 1)
        match_parameter(parameter, type_of_function_name(fitting.front(), name));
}

bool match_call(const TypeRecord* function, ExprNode* arguments)
{
    const ParameterNode* parameter = skip_hidden_parameters(function->parameters);
    for (; parameter && arguments; parameter = parameter->next, arguments = remaining_arguments(arguments)) {
        const ExprNode* argument = first_argument(arguments);
        if (!has_deducible_parameter(parameter->type))
            continue;
        if (is_overload_kind(argument->kind))
            match_overloaded_argument(*parameter, argument);
        else if (argument->is_error() || !match_parameter(*parameter, type_of_argument(argument)))
            return false;
    }
    return arguments ? function->is_variadic() : !parameter || parameter->has_default();
}

// ---- Types

bool has_own_result_type(const SymbolRecord* function)
{
    return !function->is_constructor() && !function->is_destructor();
}

bool match_declared_type(const SymbolRecord* function_template, const TypeRecord* type)
{
    if (has_own_result_type(function_template))
        return match_function_types(function_template->type, type);
    TypeRecord with_own_result = *type;
    with_own_result.base = function_template->type->return_type();
    return match_function_types(function_template->type, &with_own_result);
}

bool has_type(const SymbolRecord* instance, const TypeRecord* type)
{
    return compare_parameter_lists(instance->type->parameters, type->parameters) &&
           (!has_own_result_type(instance) || same_type(instance->type->return_type(), type->return_type()));
}

Instances instances_of_type(SymbolRecord* overloads, TypeRecord* type, ExplicitArguments explicit_arguments)
{
    Instances instances = try_templates(overloads, explicit_arguments, [&](const SymbolRecord* function_template) {
        return !type || match_declared_type(function_template, type);
    });
    std::erase_if(instances, [&](const SymbolRecord* instance) { return type && !has_type(instance, type); });
    return keep_most_specialized(instances);
}

} // namespace

Instances instantiate_for_call(SymbolRecord* overloads, ExprNode* arguments, ExplicitArguments explicit_arguments)
{
    return keep_most_specialized(
        try_templates(overloads, explicit_arguments, [&](const SymbolRecord* function_template) {
            return match_call(function_template->type, arguments);
        }));
}

Instances instantiate_for_type(SymbolRecord* overloads, TypeRecord* function_type, ExplicitArguments explicit_arguments)
{
    return function_type && !function_type->is_function()
               ? Instances{}
               : instances_of_type(overloads, function_type, explicit_arguments);
}

Instances instantiate_for_conversion(SymbolRecord* overloads, TypeRecord* target)
{
    return keep_most_specialized(try_templates(overloads, {}, [&](const SymbolRecord* function_template) {
        return match_template_type(referred_type(function_template->type->return_type()), referred_type(target),
                                   Leeway::qualifiers);
    }));
}

SymbolRecord* instantiate_template_reference(SymbolRecord* overloads, TypeRecord* function_type,
                                             Qualifiers this_qualifiers)
{
    Instances instances = instances_of_type(overloads, function_type, template_state.explicit_arguments);
    std::erase_if(instances, [&](const SymbolRecord* instance) { return instance->qualifiers() != this_qualifiers; });
    if (instances.size() > 1)
        report_error_symbol(Message::overloaded_name_ambiguous, instances.front());
    return instances.empty() ? nullptr : instances.front();
}

bool are_indistinguishable_instances(const SymbolRecord* a, const SymbolRecord* b)
{
    return a->links().primary && b->links().primary && a->owner == b->owner &&
           a->namespace_scope == b->namespace_scope &&
           template_args_identical(a->links().arguments, b->links().arguments) && have_same_signature(a, b);
}

bool is_more_specialized_instance(SymbolRecord* a, SymbolRecord* b)
{
    SymbolRecord* a_template = a->links().primary;
    SymbolRecord* b_template = b->links().primary;
    return a_template && b_template && is_more_specialized(a_template, b_template);
}

} // namespace qz
