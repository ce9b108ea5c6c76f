// Deduction walks a pattern and an actual type in step and binds each parameter where it meets one. Partial ordering is
// the same walk with another template as the actual type, whose parameters are then types like any other.
#include "compiler/unit/templates/matching.h"

#include "compiler/core/target/predefined_names.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/saved_tree.h"
#include "compiler/expr/tree/walk.h"
#include "compiler/unit/templates/arguments.h"
#include "compiler/unit/templates/bindings.h"
#include "compiler/unit/templates/template_ids.h"

#include <algorithm>
#include <vector>

namespace qz {
namespace {

bool is_deducible(const ParameterNode* parameter)
{
    return parameter && parameter->flags.has(ParameterFlag::deducible);
}

ParameterNode* parameter_of_value(const ExprNode* value)
{
    return value->kind == O_TEMPLATE ? value->template_parameter : nullptr;
}

QualifiedType target_of(const TypeRecord* pointer)
{
    return {pointer->base, pointer->target_qualifiers};
}

// Only an instance may deduce a local or unnamed type, from what it declares itself.
bool lacks_linkage(const TypeRecord* type)
{
    if (!(type->is_class() || type->is_enum()) || type->is_dependent() || instantiation_depth() != 0)
        return false;
    const SymbolRecord* tag = type->tag;
    return !tag || (tag->scope_id == 0 && !tag->owner) || tag->name == predefined_names.unnamed ||
           is_unnamed_tag_name(tag->name);
}

bool match_type_parameter(QualifiedType pattern, QualifiedType actual, Leeway leeway)
{
    ParameterNode* parameter = pattern.type->template_parameter;
    if (!is_deducible(parameter))
        return parameter->is_bound() || same_type(pattern.type, actual.type);
    if (leeway == Leeway::none && !actual.qualifiers.has_all(pattern.qualifiers))
        return false;
    if (parameter->is_bound() && !same_type(parameter->bound_type, actual.type))
        return false;
    if (!parameter->is_bound() && leeway != Leeway::none && lacks_linkage(actual.type))
        return false;
    if (!parameter->is_bound() || parameter->flags.has(ParameterFlag::loosely_bound))
        bind_type(parameter, {actual.type, actual.qualifiers.without(pattern.qualifiers)});
    return true;
}

bool match_value_parameter(ParameterNode* parameter, ExprNode* saved_value)
{
    if (parameter->is_bound())
        return template_values_equal(parameter->bound_value, saved_value);
    if (is_deducible(parameter))
        bind_value(parameter, saved_value);
    return true;
}

bool match_argument(const TemplateArg& pattern, const TemplateArg& actual)
{
    if (pattern.is_value_parameter() != actual.is_value_parameter())
        return false;
    if (!pattern.is_value_parameter())
        return match_template_type({pattern.type, pattern.qualifiers}, {actual.type, actual.qualifiers}, Leeway::none);
    ParameterNode* parameter = parameter_of_value(pattern.value);
    if (!parameter)
        return is_dependent_expr(pattern.value) || template_values_equal(pattern.value, actual.value);
    if (has_deducible_parameter(parameter->type) &&
        !match_template_type({parameter->type, {}}, {actual.type, {}}, Leeway::none))
        return false;
    return match_value_parameter(parameter, actual.value);
}

bool match_template_args(const TemplateArg* pattern, const TemplateArg* actual)
{
    for (; pattern && actual; pattern = pattern->next, actual = actual->next) {
        if (!match_argument(*pattern, *actual))
            return false;
    }
    return true;
}

bool match_array(QualifiedType pattern, QualifiedType actual, Leeway leeway)
{
    const TypeRecord* array = actual.type;
    if (ParameterNode* bound = pattern.type->template_parameter) {
        if (array->count == 0 && !array->template_parameter)
            return bound->is_bound();
        ExprNode* value = array->template_parameter ? make_parameter_leaf(array->template_parameter)
                                                    : copy_expr_to_permanent(make_int_constant(array->count));
        if (!match_value_parameter(bound, value))
            return false;
    } else if (!pattern.type->bound_tokens && (pattern.type->count != array->count || array->template_parameter)) {
        return false;
    }
    return match_template_type({pattern.type->element(), pattern.qualifiers}, {array->element(), actual.qualifiers},
                               std::min(leeway, Leeway::qualifiers));
}

bool match_member_pointer(const TypeRecord* pattern, const TypeRecord* actual, Leeway leeway)
{
    QualifiedType member = target_of(actual);
    if (pattern->base->is_function() && pattern->target_qualifiers != actual->target_qualifiers)
        return false;
    if (member.type->is_function() && !pattern->base->is_function()) {
        member.type = copy_type(member.type);
        member.type->parameters = skip_hidden_parameters(member.type->parameters);
    }
    const bool classes_match =
        (leeway != Leeway::none && !has_deducible_parameter(pattern->member_class)) ||
        match_template_type({pattern->member_class, {}}, {actual->member_class, {}}, Leeway::none);
    return classes_match && match_template_type(target_of(pattern), member, std::min(leeway, Leeway::qualifiers));
}

bool match_template_id(const TypeRecord* pattern, const TypeRecord* actual)
{
    const bool is_reference = actual->kind == TypeKind::template_reference;
    const SymbolRecord* named = is_reference ? actual->tag : actual->links().primary;
    const TemplateArg* arguments = is_reference ? actual->parameters : actual->links().arguments;
    if (!named)
        return false;
    TypeRecord* wanted = pattern->tag->type;
    if (wanted->kind == TypeKind::template_parameter && is_deducible(wanted->template_parameter)) {
        if (count_parameters(pattern->parameters) != count_parameters(arguments) ||
            !match_type_parameter({wanted, {}}, {named->type, {}}, Leeway::none))
            return false;
    } else {
        const SymbolRecord* known = substitute_template_name(pattern->tag);
        if (!known || !same_type(known->type, named->type))
            return false;
    }
    return match_template_args(pattern->parameters, arguments);
}

// The class itself, or else the first of its bases that matches.
bool match_class_or_base(const TypeRecord* pattern, TypeRecord* actual)
{
    check_stack_depth();
    const size_t mark = template_binding_mark();
    if (match_template_id(pattern, actual))
        return true;
    unwind_template_bindings(mark);
    for (const ClassBaseNode* base = instantiate_on_demand(actual)->bases(); base; base = base->next) {
        if (match_class_or_base(pattern, base->base))
            return true;
    }
    return false;
}

bool list_has_deducible_parameter(const ParameterNode* list)
{
    for (; list; list = list->next) {
        if (list->is_value_parameter() ? is_deducible(parameter_of_value(list->value))
                                       : has_deducible_parameter(list->type))
            return true;
    }
    return false;
}

// ---- Partial ordering

// What the parameter passes, less what only says how it is passed.
TypeRecord* passed_type(const ParameterNode* parameter)
{
    return strip_reference(parameter->type);
}

// Parameters with defaults count only where they involve the templates' own parameters.
bool are_compared(const ParameterNode* a, const ParameterNode* b)
{
    return a && b && !(a->has_default() && b->has_default() && !a->type->is_dependent() && !b->type->is_dependent());
}

bool deduces_parameters(const TypeRecord* general, const TypeRecord* special)
{
    const ParameterNode* pattern = skip_hidden_parameters(general->parameters);
    const ParameterNode* actual = skip_hidden_parameters(special->parameters);
    for (auto p = pattern, a = actual; are_compared(p, a); p = p->next, a = a->next) {
        if (!match_template_type({passed_type(p), {}}, {passed_type(a), {}}, Leeway::none))
            return false;
    }
    for (; are_compared(pattern, actual); pattern = pattern->next, actual = actual->next) {
        if (!same_type(substitute_template_type(passed_type(pattern)).type, passed_type(actual)))
            return false;
    }
    return true;
}

bool deduces_result(const TypeRecord* general, const TypeRecord* special)
{
    TypeRecord* pattern = strip_reference(general->return_type());
    TypeRecord* actual = strip_reference(special->return_type());
    return match_template_type({pattern, {}}, {actual, {}}, Leeway::none) &&
           same_type(substitute_template_type(pattern).type, actual);
}

// Deduces a partial specialization's parameters, and verifies that its pattern then comes out as the arguments.
TemplateArg* deduce_specialization(SymbolRecord* specialization, const TemplateArg* arguments)
{
    const TemplateLinks& links = links_of(specialization);
    unbind_template_params(links.parameters, ParameterFlag::deducible);
    if (!match_template_args(links.arguments, arguments))
        return nullptr;
    TemplateArg* bindings = instance_argument_list(links.parameters);
    const auto implied = bindings ? substitute_template_args(links.arguments) : std::nullopt;
    const TemplateArg* completed = implied ? check_template_args(links.primary, *implied) : nullptr;
    return completed && template_args_equal(completed, arguments) ? bindings : nullptr;
}

// Whether `general` accepts whatever `special` does.
bool is_at_least_as_specialized(SymbolRecord* special, SymbolRecord* general)
{
    const BindingScope bindings;
    const QuietCheck quiet;
    const ScopedValue leave_dependent{declaration.flags.in_template_declaration, true};
    unbind_template_params(template_params(special));
    if (general->is_tag())
        return deduce_specialization(general, links_of(special).arguments) != nullptr;
    unbind_template_params(template_params(general), ParameterFlag::deducible);
    const bool has_parameters = skip_hidden_parameters(general->type->parameters) != nullptr;
    return has_parameters ? deduces_parameters(general->type, special->type)
                          : deduces_result(general->type, special->type);
}

// Between templates that are otherwise alike, `const T &` is more special than `T &`.
bool has_more_qualified_references(const TypeRecord* a, const TypeRecord* b)
{
    bool is_more = false;
    const ParameterNode* p = skip_hidden_parameters(a->parameters);
    const ParameterNode* q = skip_hidden_parameters(b->parameters);
    for (; p && q; p = p->next, q = q->next) {
        if (!p->type->is_reference() || !q->type->is_reference())
            continue;
        if (!p->type->target_qualifiers.has_all(q->type->target_qualifiers))
            return false;
        is_more |= p->type->target_qualifiers != q->type->target_qualifiers;
    }
    return is_more;
}

// A member template of an instance is defined, and partially specialized, in the class template.
SymbolRecord* defining_template(SymbolRecord* primary)
{
    while (!primary->type->class_scope() && links_of(primary).origin)
        primary = links_of(primary).origin;
    return primary;
}

std::vector<ChosenTemplate> matching_specializations(SymbolRecord* primary, const TemplateArg* arguments)
{
    std::vector<ChosenTemplate> matches;
    for (const SymbolRecord* source = primary; source; source = links_of(source).origin) {
        for (SymbolRecord* partial = links_of(source).next_specialization; partial;
             partial = links_of(partial).next_specialization) {
            const BindingScope bindings;
            const QuietCheck quiet;
            TemplateArg* deduced = deduce_specialization(partial, arguments);
            if (deduced && !quiet.failed())
                matches.push_back({partial, deduced});
        }
    }
    return matches;
}

} // namespace

bool match_template_type(QualifiedType pattern, QualifiedType actual, Leeway leeway)
{
    check_stack_depth();
    const TypeRecord* wanted = pattern.type;
    if (!wanted->is_dependent())
        return same_type(wanted, actual.type);
    switch (wanted->kind) {
    case TypeKind::template_parameter: return match_type_parameter(pattern, actual, leeway);
    case TypeKind::template_reference:
        return leeway == Leeway::derived ? match_class_or_base(wanted, actual.type)
                                         : match_template_id(wanted, actual.type);
    case TypeKind::dependent_name:
    case TypeKind::class_type:
    case TypeKind::enumeration: return true;
    default: break;
    }
    if (wanted->kind != actual.type->kind || wanted->is_reference() != actual.type->is_reference())
        return false;
    if (wanted->is_array())
        return match_array(pattern, actual, leeway);
    if (wanted->is_function())
        return match_function_types(wanted, actual.type);
    if (wanted->is_member_pointer())
        return match_member_pointer(wanted, actual.type, leeway);
    // Only the first pointer may point to a derived class.
    const bool keeps_leeway = wanted->base->kind == TypeKind::template_reference;
    return match_template_type(target_of(wanted), target_of(actual.type),
                               keeps_leeway ? leeway : std::min(leeway, Leeway::qualifiers));
}

bool match_function_types(const TypeRecord* pattern, const TypeRecord* actual)
{
    const ParameterNode* wanted = skip_hidden_parameters(pattern->parameters);
    const ParameterNode* given = skip_hidden_parameters(actual->parameters);
    for (; wanted && given; wanted = wanted->next, given = given->next) {
        // A parameter that the explicit arguments have settled may yet be adjusted to a pointer.
        const bool is_settled = wanted->type->is_dependent() && !has_deducible_parameter(wanted->type);
        if (!is_settled && !match_template_type({wanted->type, {}}, {given->type, {}}, Leeway::none))
            return false;
    }
    return !wanted && !given && pattern->is_variadic() == actual->is_variadic() &&
           match_template_type({pattern->return_type(), pattern->return_qualifiers()},
                               {actual->return_type(), actual->return_qualifiers()}, Leeway::none);
}

bool has_deducible_parameter(const TypeRecord* pattern)
{
    check_stack_depth();
    for (; pattern && pattern->is_dependent() && pattern->kind != TypeKind::dependent_name; pattern = pattern->base) {
        if (is_deducible(pattern->template_parameter) || has_deducible_parameter(pattern->member_class))
            return true;
        if (pattern->kind == TypeKind::template_reference && has_deducible_parameter(pattern->tag->type))
            return true;
        if (pattern->kind != TypeKind::template_parameter && list_has_deducible_parameter(pattern->parameters))
            return true;
    }
    return false;
}

TemplateArg* instance_argument_list(ParameterNode* parameters)
{
    ArgumentListBuilder list;
    for (ParameterNode* parameter = parameters; parameter; parameter = parameter->next) {
        if (!parameter->is_bound())
            return nullptr;
        TemplateArg* argument = nullptr;
        if (parameter->is_value_parameter())
            argument = check_template_arg(parameter, make_value_argument(parameter->bound_value));
        else if (parameter->is_template_parameter())
            argument = make_template_argument(parameter->bound_type);
        else
            argument = make_type_argument({parameter->bound_type, parameter->bound_qualifiers});
        if (!argument)
            return nullptr;
        if (parameter->bound_type && parameter->bound_type->is_function())
            argument->qualifiers = parameter->bound_qualifiers; // those of a member function
        bind_argument(parameter, argument);
        list.append(argument);
    }
    return list.first();
}

bool is_more_specialized(SymbolRecord* a, SymbolRecord* b)
{
    if (a == b || !is_at_least_as_specialized(a, b))
        return false;
    return !is_at_least_as_specialized(b, a) || (a->is_function() && has_more_qualified_references(a->type, b->type));
}

ChosenTemplate choose_class_template(SymbolRecord* primary, TemplateArg* arguments)
{
    const BindingScope bindings;
    const ScopedValue concrete{declaration.flags, {}};
    bind_enclosing_templates(primary);
    const std::vector<ChosenTemplate> matches = matching_specializations(primary, arguments);
    if (matches.empty())
        return {defining_template(primary), arguments};
    for (const ChosenTemplate& candidate : matches) {
        const auto is_beaten = [&](const ChosenTemplate& other) {
            return &other == &candidate || is_more_specialized(candidate.pattern, other.pattern);
        };
        if (std::all_of(matches.begin(), matches.end(), is_beaten))
            return candidate;
    }
    report_error_symbol(Message::too_many_specializations, primary);
    return {};
}

} // namespace qz
